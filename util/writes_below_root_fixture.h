// A test fixture of the file-system layer's confined writes.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {

// A sync folder with a folder swapped for a link to a sentinel folder
// outside it: every write below the root refuses to go through the link.
class WritesBelowRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "Root";
    ASSERT_EQ(createFolder(root), 0);
    ASSERT_EQ(createFolder(root + "/real"), 0);
    ASSERT_TRUE(writeTextFile(root + "/real/f", "inside"));
    ASSERT_TRUE(writeTextFile(outside / "sentinel", "outside"));
    ASSERT_EQ(createFolder(outside / "sub"), 0);
    ASSERT_TRUE(makeLink(outside.path(), root + "/linked"));
  }
  // Names in the sentinel folder: none may come or go.
  std::set<std::string> outsideNames() {
    std::set<std::string> names;
    Dir* listing = openDir(outside.path());
    while (const DirEntry* e = readDir(listing)) names.insert(e->name);
    closeDir(listing);
    return names;
  }

  TestDir dir;
  TestDir outside;
  std::string root;
};

}  // namespace tarvo
