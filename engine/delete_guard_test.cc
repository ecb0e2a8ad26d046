/*
 * Checks the two pure rules of the guard, the threshold test and the reduction to topmost records,
 * with plain values and no database or handler.
 */
#include "engine/delete_guard.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(DeleteGuard, HoldsAtTheCountAndShareOrAtTheMaximum) {
  const GuardLimits standard;  // 100 items and 25 %, or 2000 items
  GuardLimits off = standard;
  // Only the count is cleared; the maximum stays 2000, so the case of 5000 items proves that the
  // count alone turns the guard off.
  off.count = 0;
  struct Case {
    const char* what;
    int64_t items;
    int64_t synced;
    GuardLimits limits;
    bool held;
  } cases[] = {
      {"a few files", 3, 10, standard, false},
      {"the count and the share", 100, 400, standard, true},
      {"the count below the share", 100, 401, standard, false},
      {"the share below the count", 99, 100, standard, false},
      {"everything of a small folder", 50, 50, standard, false},
      {"the maximum whatever the share", 2000, 1000000, standard, true},
      {"just below the maximum", 1999, 1000000, standard, false},
      {"the guard off", 5000, 5000, off, false},
      {"nothing", 0, 0, standard, false},
  };
  for (const Case& c : cases) EXPECT_EQ(guardHolds(c.items, c.synced, c.limits), c.held) << c.what;
}

TEST(DeleteGuard, KeepsTheTopmostRecords) {
  std::vector<FileInfo> records;
  // Unsorted on purpose. "./R/a b" and "./R/ab" share a prefix with "./R/a" without lying below
  // it, and "./R/a/y/z" has no record for its direct parent.
  for (const char* p : {"./R/a/x", "./R/a b", "./R/a", "./R/b/c/d", "./R/ab", "./R/b/c", "./R/a/y/z"}) {
    FileInfo r;
    r.path = p;
    records.push_back(r);
  }
  keepTopmost(&records);
  std::vector<std::string> paths;
  for (const FileInfo& r : records) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"./R/a", "./R/a b", "./R/ab", "./R/b/c"}));
}

}  // namespace
}  // namespace tarvo
