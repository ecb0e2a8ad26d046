#include "util/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "util/test_dir.h"

namespace tarvo {
namespace {

TEST(PathText, JoinSplitAndEscape) {
  EXPECT_EQ(joinPath("/data", "log"), "/data/log");
  EXPECT_EQ(joinPath("/data/", "log"), "/data/log");
  EXPECT_EQ(joinPath("", "log"), "/log");
  EXPECT_EQ(parentPath("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(parentPath("plain"), "plain");
  EXPECT_EQ(parentPathSlash("./R/sub/f"), "./R/sub");
  EXPECT_EQ(escapeLike("a_b%c"), "a|_b|%c");
  EXPECT_EQ(escapeLike("plain"), "plain");
  EXPECT_EQ(toLongPath("/data"), "/data");
}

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
  EXPECT_EQ(st.mode, 0x8100);
  ASSERT_TRUE(setReadOnly(dir / ".hidden", false));
  ASSERT_EQ(statPath(dir / ".hidden", &st), 0);
  EXPECT_EQ(st.mode, 0x8180);
  EXPECT_EQ(st.size, 1u);

  ASSERT_EQ(statPath(dir.path(), &st), 0);
  EXPECT_TRUE(isFolder(st));
  EXPECT_EQ(st.hidden, 0);

  ASSERT_EQ(symlink("/", (dir / "link").c_str()), 0);
  ASSERT_EQ(statPath(dir / "link", &st), 0);
  EXPECT_FALSE(isFolder(st)) << "a link is never followed";
  EXPECT_FALSE(isRegularFile(st));

  errno = 0;
  EXPECT_EQ(statPath(dir / "missing", &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The size a scan takes from the status it has read is the one fileSize64
// reads again, beyond 4 GiB too, for a folder as well as for a file.
TEST(StatPath, WholeSizeIsTheSizeFileSize64Reads) {
  TestDir dir;
  ASSERT_TRUE(writeTextFile(dir / "small", "abc"));
  int fd = ::open((dir / "large").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (int64_t{4} << 30) + 7), 0);  // sparse
  ::close(fd);
  for (const std::string& path : {dir / "small", dir / "large", dir.path()}) {
    PathStatus st;
    ASSERT_EQ(statPath(path, &st), 0) << path;
    EXPECT_EQ(fileSize64(path, st), fileSize64(path)) << path;
  }
  PathStatus st;
  ASSERT_EQ(statPath(dir / "large", &st), 0);
  EXPECT_EQ(fileSize64(dir / "large", st), (int64_t{4} << 30) + 7);
  EXPECT_EQ(st.size, 7u) << "the low 32 bits";
}

// Only "no such file or folder" is missing: every other failure of the status
// call means the item could not be read, which never counts as its removal.
TEST(StatPath, OnlyAbsenceCountsAsMissing) {
  TestDir dir;
  ASSERT_TRUE(writeTextFile(dir / "file", "x"));
  ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
  ASSERT_EQ(createFolder(dir / "closed"), 0);
  ASSERT_TRUE(writeTextFile(dir / "closed/inside", "x"));
  ASSERT_EQ(chmod((dir / "closed").c_str(), 0), 0);
  struct Case {
    std::string path;
    bool missing;
    bool asRootToo;  // root reads a folder without permissions anyway
  } cases[] = {
      {dir / "absent", true, true},
      {dir / "absent/below", true, true},
      {dir / "file/below", true, true},  // a file where a folder should be
      {dir / "loop/below", false, true},
      {dir / (std::string(300, 'n')), false, true},
      {dir / "closed/inside", false, false},
  };
  for (const Case& c : cases) {
    if (!c.asRootToo && geteuid() == 0) continue;
    PathStatus st;
    errno = 0;
    ASSERT_EQ(statPath(c.path, &st), -1) << c.path;
    EXPECT_EQ(isMissingError(errno), c.missing) << c.path << ": errno " << errno;
  }
  chmod((dir / "closed").c_str(), 0700);
}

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
    ASSERT_EQ(symlink(outside.path().c_str(), (root + "/linked").c_str()), 0);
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

TEST_F(WritesBelowRoot, RefusedThroughALinkAllowedOtherwise) {
  const std::set<std::string> before = outsideNames();
  errno = 0;
  EXPECT_EQ(openFileBelow(root, root + "/linked/new", "wb"), nullptr);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(openFileBelow(root, root + "/linked/sentinel", "ab+"), nullptr);
  EXPECT_EQ(openFileBelow(root, root + "/linked", "rb"), nullptr) << "the item itself is a link";
  EXPECT_EQ(createFolderBelow(root, root + "/linked/made"), -1);
  EXPECT_EQ(createFolderBelow(root, root + "/linked/sub/deeper"), -1);
  EXPECT_EQ(renameBelow(root, root + "/real/f", root + "/linked/f"), -1);
  EXPECT_EQ(renameBelow(root, root + "/linked/sentinel", root + "/real/stolen"), -1);
  EXPECT_EQ(removeFileBelow(root, root + "/linked/sentinel"), -1);
  EXPECT_FALSE(setReadOnlyBelow(root, root + "/linked/sentinel", true));
  EXPECT_FALSE(linkFreeBelow(root, root + "/linked/sentinel"));
  EXPECT_EQ(moveOutOf(root, root + "/linked/sentinel", dir / "trashed"), -1);
  EXPECT_EQ(moveInto(root, root + "/real/f", root + "/linked/back"), -1);
  // Paths that leave the tree by name are refused too.
  errno = 0;
  EXPECT_EQ(createFolderBelow(root, root + "/../escaped"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(openFileBelow(root, outside / "sentinel", "wb"), nullptr);
  EXPECT_EQ(outsideNames(), before);
  EXPECT_EQ(fileSize64(outside / "sentinel"), 7);

  // Without a link everything works, and the root itself may be a link.
  std::string viaLink = dir / "RootLink";
  ASSERT_EQ(symlink(root.c_str(), viaLink.c_str()), 0);
  FILE* file = openFileBelow(viaLink, viaLink + "/real/g", "wb");
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_EQ(createFolderBelow(root, root + "/real/made"), 0);
  EXPECT_EQ(renameBelow(root, root + "/real/g", root + "/real/made/g"), 0);
  EXPECT_EQ(renameBelow(root, root + "/real/f", root + "/real/made/g"), -1) << "never replaces";
  EXPECT_TRUE(setReadOnlyBelow(root, root + "/real/f", true));
  EXPECT_TRUE(setReadOnlyBelow(root, root + "/real/f", false));
  EXPECT_EQ(removeFileBelow(root, root + "/real/made/g"), 0);
  EXPECT_TRUE(linkFreeBelow(root, root + "/real/absent"));
}

// The trash on another file system: the item is copied (links as links,
// write times kept), then removed; moveInto brings it back whole.
TEST_F(WritesBelowRoot, MovesAcrossFileSystemsByCopyAndRemoval) {
  struct stat tmp, shm;
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char pattern[] = "/dev/shm/tarvo-trash-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string trash = pattern;
  ASSERT_EQ(createFolder(root + "/real/deep"), 0);
  ASSERT_TRUE(writeTextFile(root + "/real/deep/g", "deeper"));
  ASSERT_EQ(symlink("/etc", (root + "/real/deep/l").c_str()), 0);
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root + "/real/f").c_str(), times, 0), 0);

  std::string entry = trash + "/7";
  ASSERT_EQ(moveOutOf(root, root + "/real", entry), 0);
  PathStatus st;
  EXPECT_EQ(statPath(root + "/real", &st), -1);
  ASSERT_EQ(statPath(entry + "/f", &st), 0);
  EXPECT_EQ(st.writeTime, 1000000000);
  EXPECT_EQ(fileSize64(entry + "/deep/g"), 6);
  ASSERT_EQ(statPath(entry + "/deep/l", &st), 0);
  EXPECT_TRUE(st.symbolicLink) << "a link is copied as a link, never followed";

  ASSERT_EQ(moveInto(root, entry, root + "/back"), 0);
  EXPECT_EQ(statPath(entry, &st), -1);
  EXPECT_EQ(fileSize64(root + "/back/f"), 6);
  EXPECT_EQ(fileSize64(root + "/back/deep/g"), 6);

  // A copy that cannot be made whole is taken back; the item stays.
  ASSERT_EQ(mkfifo((root + "/back/pipe").c_str(), 0600), 0);
  EXPECT_EQ(moveOutOf(root, root + "/back", trash + "/8"), -1);
  EXPECT_EQ(fileSize64(root + "/back/deep/g"), 6);
  EXPECT_EQ(statPath(trash + "/8", &st), -1) << "the partial copy is removed";
  rmdir(trash.c_str());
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
  ASSERT_EQ(symlink(outside.path().c_str(), (dir / "t/out").c_str()), 0);
  winDeleteF(dir / "t");
  PathStatus st;
  EXPECT_EQ(statPath(dir / "t", &st), -1);
  EXPECT_EQ(fileSize64(outside / "keep"), 8);
}

TEST(IsFileLocked, MissingReadOnlyHeldAndFree) {
  TestDir dir;
  EXPECT_TRUE(isFileLocked(dir / "missing"));
  ASSERT_TRUE(writeTextFile(dir / "f", "x"));
  EXPECT_FALSE(isFileLocked(dir / "f"));
  ASSERT_TRUE(setReadOnly(dir / "f", true));
  if (geteuid() != 0) {
    EXPECT_TRUE(isFileLocked(dir / "f"));  // root may write anyway
  }
  ASSERT_TRUE(setReadOnly(dir / "f", false));

  // Another process holding a lock.
  int toChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open((dir / "f").c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    fcntl(fd, F_SETLK, &lock);
    ssize_t ignored = write(ready[1], "r", 1);
    char c;
    ignored = read(toChild[0], &c, 1);
    (void)ignored;
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(isFileLocked(dir / "f"));
  ASSERT_EQ(write(toChild[1], "q", 1), 1);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(isFileLocked(dir / "f"));
}

TEST(ReadDir, ListsEveryEntryWithItsType) {
  TestDir dir;
  ASSERT_EQ(createFolder(dir / "sub"), 0);
  ASSERT_TRUE(writeTextFile(dir / "file", ""));
  ASSERT_EQ(symlink("/", (dir / "link").c_str()), 0);
  Dir* listing = openDir(dir.path());
  ASSERT_NE(listing, nullptr);
  std::set<std::pair<std::string, int>> seen;
  while (const DirEntry* e = readDir(listing)) seen.insert({e->name, e->type});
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
