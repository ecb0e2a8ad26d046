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
