/*
 * Checks that loading leaves the map empty and that repeated calls return the same object.
 */
#include "agents/checkin/checkin.hpp"

#include <gtest/gtest.h>

namespace checkin {
namespace {

TEST(CheckinTest, LoadLeavesTaskTableEmpty) {
  Load();
  EXPECT_TRUE(taskStatuses().empty());
  EXPECT_EQ(&taskStatuses(), &taskStatuses());
}

}  // namespace
}  // namespace checkin
