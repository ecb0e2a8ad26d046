#include "engine/server_path.h"

#include <gtest/gtest.h>

#include "util/fs.h"

namespace tarvo {
namespace {

TEST(ServerPath, NamesThatCanBeLocalComponents) {
  struct Case {
    std::string name;
    bool placeable;
  } cases[] = {
      {"report.txt", true}, {"..hidden", true},  {"a b", true},     {"", false},
      {".", false},         {"..", false},       {"a/b", false},    {"../x", false},
      {"a\\b", false},      {"c:", false},       {"x*", false},     {"q?", false},
      {"<a>", false},       {"p|q", false},      {"\"q\"", false},  {std::string("a\0b", 3), false},
      {std::string(255, 'n'), true},  {std::string(256, 'n'), false},
      // 85 characters of three bytes each: 255 bytes.
      {[] { std::string s; for (int i = 0; i < 85; ++i) s += "\xe5\x90\x8d"; return s; }(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(isPlaceableName(c.name), c.placeable) << c.name;
}

// Names POSIX file systems hold and Windows refuses (windowsCanHoldName):
// refused where the sync folder is on Windows only.
TEST(ServerPath, NamesOnlyWindowsRefuses) {
  const bool windows = !kCaseSensitiveNames;
  for (const char* name : {"CON", "nul.txt", "COM1", "lpt9.log", "dot.", "space ", "tab\tname"})
    EXPECT_EQ(isPlaceableName(name), !windows) << name;
  // 100 characters of three bytes each: 300 bytes, but 100 UTF-16 units.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xe5\x90\x8d";
  EXPECT_EQ(isPlaceableName(wide), windows);
}

TEST(ServerPath, IdsFromTheItemUpToTheRoot) {
  std::vector<int64_t> ids;
  ASSERT_TRUE(serverPathIds("/9001/4007/1000/77/", 9001, 1000, &ids));
  EXPECT_EQ(ids, (std::vector<int64_t>{9001, 4007, 1000}));
  ASSERT_TRUE(serverPathIds("/1000/77/", 1000, 1000, &ids));
  EXPECT_EQ(ids, (std::vector<int64_t>{1000}));
  // Ids above 32 bits stay whole.
  ASSERT_TRUE(serverPathIds("//5000000002//5000000001/", 5000000002, 5000000001, &ids));
  EXPECT_EQ(ids, (std::vector<int64_t>{5000000002, 5000000001}));
}

TEST(ServerPath, PathsThatDoNotLeadToTheRootAreRefused) {
  const char* paths[] = {
      "/9001/4007/",          // the root is not on it
      "/4007/9001/1000/",     // starts with another item
      "/9001/../1000/",       // not an id
      "/9001/-5/1000/",       // not an id
      "/9001/4007x/1000/",    // not an id
      "",                     // nothing
      "/9001/99999999999999999999/1000/",  // out of range
  };
  std::vector<int64_t> ids;
  for (const char* path : paths) EXPECT_FALSE(serverPathIds(path, 9001, 1000, &ids)) << path;
}

TEST(ServerPath, Segment) { EXPECT_EQ(pathSegment(4007), "/4007/"); }

}  // namespace
}  // namespace tarvo
