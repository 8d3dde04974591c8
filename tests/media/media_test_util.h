// Shared set-up of the media tests: the time zone of video times.
#pragma once

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace quillet::testing {

/// Runs a test in Asia/Shanghai (UTC+8, no daylight saving), far enough
/// from UTC that a time written in the wrong zone shows; tools the test
/// starts inherit it.
class ShanghaiTime : public ::testing::Test {
 protected:
  void SetUp() override { testing::SetTimeZone("Asia/Shanghai"); }
};

}  // namespace quillet::testing
