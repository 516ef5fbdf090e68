/*
 * Checks the log with no sink, with a collecting one and with the standard error one. The sink is
 * shared by the whole process, so each test that installs one removes it again; the first test
 * asserts that none is left.
 */
#include "kavrel/base/debug_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel::log {
namespace {

TEST(DebugLog, SilentByDefault) {
  ASSERT_FALSE(debug_enabled());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  DebugLog("kavrel/test").debug("not shown");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DebugLog, InstalledSinkReceivesModuleAndMessage) {
  std::vector<std::string> seen;
  set_debug_sink([&](std::string_view module, std::string_view message) {
    seen.push_back(std::string(module) + "|" + std::string(message));
  });
  DebugLog("kavrel/test").debug("hello");
  // The sink holds a reference to `seen`, so it must not stay installed once the vector is gone.
  set_debug_sink(nullptr);
  DebugLog("kavrel/test").debug("dropped");
  EXPECT_EQ(seen, std::vector<std::string>{"kavrel/test|hello"});
  EXPECT_FALSE(debug_enabled());
}

TEST(DebugLog, StderrSinkWritesOneLine) {
  testing::internal::CaptureStderr();
  enable_debug_to_stderr();
  DebugLog("kavrel/test").debug("to stderr");
  set_debug_sink(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG:kavrel/test:to stderr\n");
}

}  // namespace
}  // namespace kavrel::log
