/*
 * Checks the log folder's creation and the exit on failure by pointing the global data folder into
 * a temporary directory, then resetting the configuration.
 */
#include "util/debug_log.h"

#include <gtest/gtest.h>

#include "util/config.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

TEST(DebugLog, CreatesTheLogFolderAndAnEmptyFileThatStaysEmpty) {
  TestDir dir;
  config::dataDir = dir.path();
  { DebugLog first; }
  DebugLog second;  // a second run appends nothing
  second.closeSyncLog(3);  // nothing registered: nothing happens
  PathStatus st;
  ASSERT_EQ(statPath(dir / "log", &st), 0);
  EXPECT_TRUE(isFolder(st));
  ASSERT_EQ(statPath(dir / "log/debug.log", &st), 0);
  EXPECT_EQ(fileSize64(dir / "log/debug.log"), 0);
  config::resetConfig();
}

TEST(DebugLogDeathTest, ExitsWith50WhenTheFolderCannotBeMade) {
  TestDir dir;
  ASSERT_TRUE(writeTextFile(dir / "notAFolder", "x"));
  // With a plain file as data folder, both the status read and the folder creation below it fail,
  // which leads to the exit.
  config::dataDir = dir / "notAFolder";
  EXPECT_EXIT(DebugLog(), testing::ExitedWithCode(50), "");
  config::resetConfig();
}

}  // namespace
}  // namespace tarvo
