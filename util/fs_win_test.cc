// The Windows side's own cases of the file-system layer: long and Unicode
// paths, names without case, the read-only attribute, locks held by another
// handle, and the names Windows refuses.
#include <windows.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

// The path as the wide functions take it, NUL-terminated.
std::wstring nativeOf(const std::string& path) {
  std::string packed = utf8ToWide(toLongPath(path));
  return std::wstring(reinterpret_cast<const wchar_t*>(packed.data()), packed.size() / sizeof(wchar_t));
}

TEST(WindowsPaths, LongPathPrefix) {
  struct Case {
    const char* path;
    const char* longPath;
  } cases[] = {
      {"C:\\data\\f", "\\\\?\\C:\\data\\f"},
      {"C:/data/f", "\\\\?\\C:\\data\\f"},
      {"\\\\server\\share\\f", "\\\\?\\UNC\\server\\share\\f"},
      {"\\\\?\\C:\\already", "\\\\?\\C:\\already"},
      {"C:\\data\\.\\sub\\..\\f", "\\\\?\\C:\\data\\f"},  // resolved before the prefix
      {"C:\\data\\name.\\", "\\\\?\\C:\\data\\name."},     // a trailing dot stays
      {"\\\\server\\share\\a\\..\\..\\f", "\\\\?\\UNC\\server\\share\\f"},
      {"relative\\f", "relative\\f"},  // the prefix would take it literally
  };
  for (const Case& c : cases) EXPECT_EQ(toLongPath(c.path), c.longPath) << c.path;
}

TEST(WindowsPaths, TextConversionsRoundTrip) {
  const std::string text = "r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  std::string wide = utf8ToWide(text);
  EXPECT_EQ(wide.size(), 12 * sizeof(wchar_t));  // the emoji is two units
  EXPECT_EQ(wideToUtf8(wide), text);
  EXPECT_EQ(wideToAnsi(utf8ToWide("plain")), "plain");
}

// Past MAX_PATH and in several scripts, every operation reaches the item.
TEST(WindowsPaths, LongAndUnicodePathsWork) {
  TestDir dir;
  std::string folder = dir.path();
  for (int i = 0; i < 6; ++i) {
    folder = joinPath(folder, std::string(60, 'a' + i) + "\xE6\x97\xA5");
    ASSERT_EQ(createFolder(folder), 0) << folder.size();
  }
  ASSERT_GT(folder.size(), 400u);
  std::string file = joinPath(folder, "\xD0\x94\xD0\xB0 \xCE\xA3.txt");
  ASSERT_TRUE(writeTextFile(file, "content"));
  PathStatus st;
  ASSERT_EQ(statPath(file, &st), 0);
  EXPECT_TRUE(isRegularFile(st));
  EXPECT_EQ(fileSize64(file), 7);
  char digest[33];
  md5File(file, digest);
  EXPECT_STREQ(digest, "9a0364b9e99bb480dd25e1f0284c8555");
  std::string moved = joinPath(folder, "moved");
  EXPECT_EQ(winRename(file, moved), 0);
  std::set<std::string> names;
  Dir* listing = openDir(folder);
  ASSERT_NE(listing, nullptr);
  while (const DirEntry* e = readDir(listing)) names.insert(e->name);
  closeDir(listing);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "moved"}));
  EXPECT_EQ(winRemove(moved), 0);
  EXPECT_TRUE(removeTree(dir / std::string(60, 'a') + "\xE6\x97\xA5"));
  EXPECT_EQ(statPath(folder, &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The volume finds an item under any case of its name; a listing shows the
// case it was given, and a file in another case cannot be made beside it.
TEST(WindowsPaths, NamesWithoutCaseKeepTheirCase) {
  TestDir dir;
  ASSERT_TRUE(writeTextFile(dir / "Report.TXT", "abc"));
  ASSERT_TRUE(writeTextFile(dir / "other", "other"));
  PathStatus st;
  EXPECT_EQ(statPath(dir / "report.txt", &st), 0);
  auto names = [&dir] {
    std::set<std::string> seen;
    Dir* listing = openDir(dir.path());
    while (const DirEntry* e = readDir(listing)) seen.insert(e->name);
    closeDir(listing);
    return seen;
  };
  EXPECT_TRUE(names().count("Report.TXT")) << "the stored case is kept";
  EXPECT_EQ(winRename(dir / "other", dir / "REPORT.txt"), -1) << "the twin is the same name";
  EXPECT_EQ(fileSize64(dir / "report.txt"), 3);
  EXPECT_FALSE(kCaseSensitiveNames);
  EXPECT_TRUE(namesCollide("Report.TXT", "report.txt"));
  EXPECT_FALSE(namesCollide("Report.TXT", "Report.TXT"));
}

// A rename to another case of the same name changes the case: how a cloud
// rename that changes only the case comes down.
TEST(WindowsPaths, RenameToAnotherCaseChangesTheCase) {
  TestDir dir;
  ASSERT_TRUE(writeTextFile(dir / "Report.TXT", "abc"));
  EXPECT_EQ(winRename(dir / "Report.TXT", dir / "REPORT.txt"), 0);
  std::set<std::string> names;
  Dir* listing = openDir(dir.path());
  while (const DirEntry* e = readDir(listing)) names.insert(e->name);
  closeDir(listing);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "REPORT.txt"}));
}

TEST(WindowsFiles, ReadOnlyAttributeAndLocks) {
  TestDir dir;
  std::string file = dir / "f";
  ASSERT_TRUE(writeTextFile(file, "x"));
  EXPECT_FALSE(isFileLocked(file));
  ASSERT_TRUE(setReadOnly(file, true));
  PathStatus st;
  ASSERT_EQ(statPath(file, &st), 0);
  EXPECT_EQ(st.mode, kModeFile | kModeReadable);
  if (!ignoresReadOnly()) {
    EXPECT_TRUE(isFileLocked(file)) << "a read-only file cannot be opened for writing";
  }
  EXPECT_EQ(winRemove(file), 0) << "removed as unlink removes it on POSIX";
  ASSERT_TRUE(writeTextFile(file, "x"));

  // Another holder: a handle that shares nothing, then a byte-range lock.
  std::wstring wide = nativeOf(file);
  const wchar_t* native = wide.c_str();
  HANDLE exclusive = CreateFileW(native, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(isFileLocked(file));
  CloseHandle(exclusive);
  HANDLE locking = CreateFileW(native, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locking, INVALID_HANDLE_VALUE);
  OVERLAPPED at = {};
  ASSERT_TRUE(LockFileEx(locking, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
  EXPECT_TRUE(isFileLocked(file));
  UnlockFileEx(locking, 0, 1, 0, &at);
  CloseHandle(locking);
  EXPECT_FALSE(isFileLocked(file));
}

TEST(WindowsFiles, HiddenAttributeCounts) {
  TestDir dir;
  ASSERT_TRUE(writeTextFile(dir / "plain", ""));
  ASSERT_TRUE(SetFileAttributesW(nativeOf(dir / "plain").c_str(), FILE_ATTRIBUTE_HIDDEN));
  PathStatus st;
  ASSERT_EQ(statPath(dir / "plain", &st), 0);
  EXPECT_EQ(st.hidden, 1);
}

TEST(WindowsFiles, RefusedNamesDoNotFit) {
  struct Case {
    const char* name;
    bool fits;
  } cases[] = {{"notes.txt", true}, {"CON", false}, {"aux.log", false}, {"dot.", false},
               {"space ", false},   {"a:b", false}};
  for (const Case& c : cases) EXPECT_EQ(nameFitsFileSystem(c.name), c.fits) << c.name;
}

}  // namespace
}  // namespace tarvo
