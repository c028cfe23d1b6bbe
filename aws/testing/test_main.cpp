// main() of every AWS test binary: a private network namespace as a backstop
// (nothing can reach a real AWS host or 169.254.169.254 even if a test is
// wrong), and a scrubbed AWS environment around every test.
#include <gtest/gtest.h>

#include "aws/testing/test_support.hpp"

namespace {

class ScrubEnvironment : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { awstest::ResetEnvironment(); }
  void OnTestEnd(const testing::TestInfo&) override { awstest::CleanEnvironment(); }
};

}  // namespace

int main(int argc, char** argv) {
  awstest::EnterPrivateNetwork();
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ScrubEnvironment);
  return RUN_ALL_TESTS();
}
