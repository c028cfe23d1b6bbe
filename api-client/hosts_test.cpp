/*
 * Compares whole JSON texts, so member order counts, and checks that repeated calls return one and
 * the same error object.
 */
#include "api-client/hosts.hpp"

#include <gtest/gtest.h>

namespace apiclient {
namespace {

TEST(HostsTest, AgentTaskStatusJSONKeepsMemberOrder) {
  // The largest 32-bit value must print unsigned, not as -1.
  const AgentTaskStatus s{"dump", "running", "start", 4294967295u};
  EXPECT_EQ(ToJSON(s).dump(),
            R"({"name":"dump","status":"running","event":"start","ts":4294967295})");
  EXPECT_EQ(ToJSON(AgentTaskStatus{}).dump(), R"({"name":"","status":"","event":"","ts":0})");
}

TEST(HostsTest, LoadMakesEmptyHostTypeError) {
  Load();
  const auto& err = errEmptyHostType();
  EXPECT_TRUE(err);
  EXPECT_EQ(err.message(), "empty host type");
  EXPECT_EQ(&err, &errEmptyHostType());
}

}  // namespace
}  // namespace apiclient
