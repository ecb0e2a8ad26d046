// The POSIX side's own cases of the file-system layer: sparse files, folders
// without permissions, link loops, a second file system at /dev/shm and
// locks held by another process.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/fs.h"
#include "util/test_dir.h"
#include "util/writes_below_root_fixture.h"

namespace tarvo {
namespace {

TEST(PathText, LongPathsStayAsTheyAre) { EXPECT_EQ(toLongPath("/data"), "/data"); }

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

TEST(IsFileLocked, HeldByAnotherProcess) {
  TestDir dir;
  ASSERT_TRUE(writeTextFile(dir / "f", "x"));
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

}  // namespace
}  // namespace tarvo
