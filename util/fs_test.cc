/*
 * Runs the fs.h functions against real files in temporary folders and checks both the returned
 * value and what is left on disk. Separators come from kPathSep and links from makeLink, so the
 * cases are not tied to one platform's spelling. The WritesBelowRoot case first tries paths that
 * pass through a link or leave the root, compares the outside folder with a snapshot, and then
 * repeats the operations on plain paths. Its steps build on each other, so their order matters.
 */
#include "util/fs.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <set>

#include "util/test_dir.h"
#include "util/writes_below_root_fixture.h"

namespace tarvo {
namespace {

// joinPath adds a separator only when the folder does not already end in one, and an empty folder
// still gets one. A name without a separator is its own parent. escapeLike marks "_" and "%" with
// a preceding "|".
TEST(PathText, JoinSplitAndEscape) {
  const std::string sep(1, kPathSep);
  EXPECT_EQ(joinPath(sep + "data", "log"), sep + "data" + sep + "log");
  EXPECT_EQ(joinPath(sep + "data" + sep, "log"), sep + "data" + sep + "log");
  EXPECT_EQ(joinPath("", "log"), sep + "log");
  EXPECT_EQ(parentPath(sep + "a" + sep + "b" + sep + "c.txt"), sep + "a" + sep + "b");
  EXPECT_EQ(parentPath("plain"), "plain");
  EXPECT_EQ(parentPathSlash("./R/sub/f"), "./R/sub");
  EXPECT_EQ(escapeLike("a_b%c"), "a|_b|%c");
  EXPECT_EQ(escapeLike("plain"), "plain");
}

// Each "_" becomes two characters, so 70000 of them would need 140000. The limit of 65535 is odd,
// so the longest result made of whole escapes is 65534; an odd length would mean a trailing "|"
// without its character.
TEST(PathText, EscapeLikeIsBoundedAndNeverSplitsAnEscape) {
  std::string text(70000, '_');
  std::string escaped = escapeLike(text);
  EXPECT_LE(escaped.size(), 65535u);
  ASSERT_EQ(escaped.size() % 2, 0u) << "an escape was cut in half";
  EXPECT_EQ(escaped.substr(0, 4), "|_|_");
}

TEST(Md5File, KnownDigests) {
  TestDir dir;
  struct Case {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(2500, 'a'), "02cc5d5de2e53b5ed3f09a965bd77700"},
  };
  for (const Case& c : cases) {
    std::string path = dir / "f";
    ASSERT_TRUE(writeTextFile(path, c.content));
    char out[33];
    md5File(path, out);
    EXPECT_STREQ(out, c.digest) << c.content.size();
  }
  // Starts non-empty, so the empty string below proves that md5File wrote the terminator itself.
  char out[33] = "x";
  md5File(dir / "missing", out);
  EXPECT_STREQ(out, "") << "a file that cannot be opened gives an empty digest";
}

TEST(StatPath, ModesHiddenAndLinks) {
  TestDir dir;
  ASSERT_TRUE(writeTextFile(dir / ".hidden", "x"));
  ASSERT_TRUE(setReadOnly(dir / ".hidden", true));
  PathStatus st;
  ASSERT_EQ(statPath(dir / ".hidden", &st), 0);
  EXPECT_EQ(st.hidden, 1);
  // This mode and the 0x8180 below differ by 0x80, the writable bit, which setReadOnly switches
  // off and on again.
  EXPECT_EQ(st.mode, 0x8100);
  ASSERT_TRUE(setReadOnly(dir / ".hidden", false));
  ASSERT_EQ(statPath(dir / ".hidden", &st), 0);
  EXPECT_EQ(st.mode, 0x8180);
  EXPECT_EQ(st.size, 1u);

  ASSERT_EQ(statPath(dir.path(), &st), 0);
  EXPECT_TRUE(isFolder(st));
  EXPECT_EQ(st.hidden, 0);

  // The link points to a real folder, so a status call that followed it would report a folder
  // here.
  ASSERT_TRUE(makeLink(parentPath(dir.path()), dir / "link"));
  ASSERT_EQ(statPath(dir / "link", &st), 0);
  EXPECT_FALSE(isFolder(st)) << "a link is never followed";
  EXPECT_FALSE(isRegularFile(st));

  errno = 0;
  EXPECT_EQ(statPath(dir / "missing", &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(WritesBelowRoot, RefusedThroughALinkAllowedOtherwise) {
  const std::set<std::string> before = outsideNames();
  errno = 0;
  EXPECT_EQ(openFileBelow(root, root + "/linked/new", "wb"), nullptr);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(openFileBelow(root, root + "/linked/sentinel", "ab+"), nullptr);
  // The parent opens normally in this case; it is the open of the last component that must refuse
  // the link.
  EXPECT_EQ(openFileBelow(root, root + "/linked", "rb"), nullptr) << "the item itself is a link";
  EXPECT_EQ(createFolderBelow(root, root + "/linked/made"), -1);
  EXPECT_EQ(createFolderBelow(root, root + "/linked/sub/deeper"), -1);
  EXPECT_EQ(renameBelow(root, root + "/real/f", root + "/linked/f"), -1);
  EXPECT_EQ(renameBelow(root, root + "/linked/sentinel", root + "/real/stolen"), -1);
  errno = 0;
  // Both names share a parent, which is the case renameBelow handles with a single walk. That walk
  // over the old path must still meet the link and give ELOOP.
  EXPECT_EQ(renameBelow(root, root + "/linked/sentinel", root + "/linked/renamed"), -1)
      << "within one folder reached through a link";
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(removeFileBelow(root, root + "/linked/sentinel"), -1);
  EXPECT_EQ(removeEmptyFolderBelow(root, root + "/linked"), -1) << "a link is no folder";
  EXPECT_FALSE(setReadOnlyBelow(root, root + "/linked/sentinel", true));
  EXPECT_FALSE(linkFreeBelow(root, root + "/linked/sentinel"));
  EXPECT_EQ(moveOutOf(root, root + "/linked/sentinel", dir / "trashed"), -1);
  // Here the destination is refused, before anything moves: real/f has to survive, because later
  // steps use it.
  EXPECT_EQ(moveInto(root, root + "/real/f", root + "/linked/back"), -1);
  // Paths that leave the tree by name are refused too.
  errno = 0;
  EXPECT_EQ(createFolderBelow(root, root + "/../escaped"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(openFileBelow(root, outside / "sentinel", "wb"), nullptr);
  EXPECT_EQ(outsideNames(), before);
  // The name snapshot cannot show a truncated file; the size of 7 shows that the "wb" and "ab+"
  // attempts left the content alone.
  EXPECT_EQ(fileSize64(outside / "sentinel"), 7);

  // Without a link everything works, and the root itself may be a link.
  std::string viaLink = dir / "RootLink";
  ASSERT_TRUE(makeLink(root, viaLink));
  FILE* file = openFileBelow(viaLink, viaLink + "/real/g", "wb");
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_EQ(createFolderBelow(root, root + "/real/made"), 0);
  // The file g was created through viaLink and is found here under root, so both spellings reach
  // the same folder.
  EXPECT_EQ(renameBelow(root, root + "/real/g", root + "/real/made/g"), 0);
  EXPECT_EQ(renameBelow(root, root + "/real/f", root + "/real/made/g"), -1) << "never replaces";
  ASSERT_TRUE(writeTextFile(root + "/real/made/h", "H"));
  EXPECT_EQ(renameBelow(root, root + "/real/made/h", root + "/real/made/g"), -1)
      << "never replaces within one folder either";
  EXPECT_EQ(renameBelow(root, root + "/real/made/h", root + "/real/made/h2"), 0);
  EXPECT_EQ(removeFileBelow(root, root + "/real/made/h2"), 0);
  EXPECT_TRUE(setReadOnlyBelow(root, root + "/real/f", true));
  EXPECT_TRUE(setReadOnlyBelow(root, root + "/real/f", false));
  EXPECT_EQ(removeEmptyFolderBelow(root, root + "/real/made"), -1) << "not empty";
  EXPECT_EQ(removeFileBelow(root, root + "/real/made/g"), 0);
  EXPECT_EQ(removeEmptyFolderBelow(root, root + "/real/made"), 0);
  PathStatus st;
  EXPECT_NE(statPath(root + "/real/made", &st), 0);
  // An absent last component counts as free of links, so a path can be checked before it is
  // created.
  EXPECT_TRUE(linkFreeBelow(root, root + "/real/absent"));
}

TEST(WinRename, NeverReplacesTheTarget) {
  TestDir dir;
  ASSERT_TRUE(writeTextFile(dir / "a", "A"));
  ASSERT_TRUE(writeTextFile(dir / "b", "B"));
  EXPECT_EQ(winRename(dir / "a", dir / "b"), -1);
  EXPECT_EQ(fileSize64(dir / "a"), 1);
  EXPECT_EQ(winRename(dir / "a", dir / "c"), 0);
  PathStatus st;
  EXPECT_EQ(statPath(dir / "a", &st), -1);
  EXPECT_EQ(statPath(dir / "c", &st), 0);

  ASSERT_EQ(createFolder(dir / "d1"), 0);
  ASSERT_EQ(createFolder(dir / "d2"), 0);
  // A plain POSIX rename would replace an empty folder, so this case fails if the no-replace rule
  // is lost.
  EXPECT_EQ(winRename(dir / "d1", dir / "d2"), -1) << "an empty target folder is kept too";
  EXPECT_EQ(winRename(dir / "d1", dir / "d3"), 0);
}

TEST(WinDeleteF, RemovesTreeWithoutFollowingLinks) {
  TestDir dir;
  TestDir outside;
  ASSERT_TRUE(writeTextFile(outside / "keep", "precious"));
  ASSERT_EQ(createFolder(dir / "t"), 0);
  ASSERT_EQ(createFolder(dir / "t/sub"), 0);
  ASSERT_TRUE(writeTextFile(dir / "t/sub/f", "x"));
  ASSERT_TRUE(makeLink(outside.path(), dir / "t/out"));
  winDeleteF(dir / "t");
  PathStatus st;
  EXPECT_EQ(statPath(dir / "t", &st), -1);
  // All 8 bytes of "precious" remain: the link inside the tree was removed, not the folder it
  // points to.
  EXPECT_EQ(fileSize64(outside / "keep"), 8);
}

TEST(IsFileLocked, MissingReadOnlyHeldAndFree) {
  TestDir dir;
  // A file that cannot be opened for reading and writing counts as locked, and that includes a
  // missing one.
  EXPECT_TRUE(isFileLocked(dir / "missing"));
  ASSERT_TRUE(writeTextFile(dir / "f", "x"));
  EXPECT_FALSE(isFileLocked(dir / "f"));
  ASSERT_TRUE(setReadOnly(dir / "f", true));
  if (!ignoresReadOnly()) {
    EXPECT_TRUE(isFileLocked(dir / "f"));  // root may write anyway
  }
  ASSERT_TRUE(setReadOnly(dir / "f", false));

}

TEST(ReadDir, ListsEveryEntryWithItsType) {
  TestDir dir;
  ASSERT_EQ(createFolder(dir / "sub"), 0);
  ASSERT_TRUE(writeTextFile(dir / "file", ""));
  ASSERT_TRUE(makeLink(parentPath(dir.path()), dir / "link"));
  Dir* listing = openDir(dir.path());
  ASSERT_NE(listing, nullptr);
  // A set, because the listing order is not fixed. Name and type are copied out, since readDir
  // reuses one entry inside Dir for each call.
  std::set<std::pair<std::string, int>> seen;
  while (const DirEntry* e = readDir(listing)) seen.insert({e->name, e->type});
  // Still needed after the listing has ended: readDir closes the handle at the end, but closeDir
  // frees the Dir itself.
  closeDir(listing);
  std::set<std::pair<std::string, int>> expected = {{".", kEntryFolder},   {"..", kEntryFolder},
                                                    {"sub", kEntryFolder}, {"file", kEntryFile},
                                                    {"link", kEntryDevice}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(openDir(""), nullptr);
  EXPECT_EQ(openDir(dir / "missing"), nullptr);
}

}  // namespace
}  // namespace tarvo
