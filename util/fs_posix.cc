// The POSIX side of the file-system layer. The Windows attributes it stands
// in for: hidden is a name beginning with ".", read-only is the absence of
// every write permission bit, and a lock is what another process holds with
// fcntl or flock, or a file that cannot be opened for reading and writing.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "util/fs.h"
#include "util/fs_shell.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tarvo {

const char kPathSep = '/';
const bool kCaseSensitiveNames = true;

std::string utf8ToWide(const std::string& text) { return text; }
std::string wideToUtf8(const std::string& text) { return text; }
std::string wideToAnsi(const std::string& text) { return text; }
std::string toLongPath(const std::string& path) { return path; }

FILE* openFile(const std::string& path, const char* mode) {
  return fopen(toLongPath(path).c_str(), mode);
}

int seekFile(FILE* file, int64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

// rename(2) replaces an existing target, which would destroy a user's file.
// renameat2 with RENAME_NOREPLACE refuses atomically; where the file system
// does not support it, link+unlink gives the same guarantee for files.
static int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  struct stat st;
  if (fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    if (linkat(fromDir, from, toDir, to, 0) != 0) return -1;
    return unlinkat(fromDir, from, 0);
  }
  // A folder cannot be hard-linked; mkdir of the target claims the name and
  // rename then replaces only that empty folder we just made.
  if (mkdirat(toDir, to, 0700) != 0) return -1;
  if (renameat(fromDir, from, toDir, to) != 0) {
    int saved = errno;
    unlinkat(toDir, to, AT_REMOVEDIR);
    errno = saved;
    return -1;
  }
  return 0;
}

int winRename(const std::string& oldPath, const std::string& newPath) {
  printf("RENAME:%s---->%s\n", oldPath.c_str(), newPath.c_str());
  return renameNoReplaceAt(AT_FDCWD, toLongPath(oldPath).c_str(), AT_FDCWD,
                           toLongPath(newPath).c_str()) == 0
             ? 0
             : -1;
}

int winRemove(const std::string& path) {
  printf("REMOVE:%s\n", path.c_str());
  return unlink(toLongPath(path).c_str()) == 0 ? 0 : -1;
}

namespace {
int removeTreeAt(int dirFd, const char* name);
}

bool removeTree(const std::string& folder) {
  return removeTreeAt(AT_FDCWD, toLongPath(folder).c_str()) == 0;
}

void winDeleteF(const std::string& folder) {
  printf("----winDeleteF----");
  removeTree(folder);
}

int createFolder(const std::string& path) {
  return mkdir(toLongPath(path).c_str(), 0777) == 0 ? 0 : -1;
}

static bool hasHiddenName(const std::string& path) {
  size_t pos = path.find_last_not_of('/');
  if (pos == std::string::npos) return false;
  size_t start = path.rfind('/', pos);
  start = start == std::string::npos ? 0 : start + 1;
  return path[start] == '.' && path.compare(start, pos - start + 1, ".") != 0 &&
         path.compare(start, pos - start + 1, "..") != 0;
}

int statPath(const std::string& path, PathStatus* out) {
  struct stat st;
  if (lstat(toLongPath(path).c_str(), &st) != 0) {
    // A file standing where a folder of the path should be: nothing is there.
    if (errno == ENOTDIR) errno = ENOENT;
    else if (errno == EPERM) errno = EACCES;
    return -1;
  }
  *out = PathStatus();
  out->hidden = hasHiddenName(path) ? 1 : 0;
  if (S_ISDIR(st.st_mode)) out->mode = kModeFolder;
  else if (S_ISREG(st.st_mode)) out->mode = kModeFile;
  else out->mode = kModeDevice;
  out->symbolicLink = S_ISLNK(st.st_mode);
  out->mode |= kModeReadable;
  if (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) out->mode |= kModeWritable;
  out->links = static_cast<uint16_t>(st.st_nlink > UINT16_MAX ? UINT16_MAX : st.st_nlink);
  out->size = static_cast<uint32_t>(st.st_size);
  out->wholeSize = S_ISREG(st.st_mode) ? st.st_size : -1;
  out->accessTime = st.st_atim.tv_sec;
  out->writeTime = st.st_mtim.tv_sec;
  out->creationTime = st.st_ctim.tv_sec;
  return 0;
}

std::string errorText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

bool nameFitsFileSystem(const std::string& name) { return name.size() <= NAME_MAX; }

bool namesCollide(const std::string&, const std::string&) { return false; }

int64_t fileSize64(const std::string& path) {
  struct stat st;
  if (stat(toLongPath(path).c_str(), &st) != 0) return 0;
  return st.st_size;
}

bool isFileLocked(const std::string& path) {
  int fd = open(toLongPath(path).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  bool locked = false;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) locked = true;
  if (!locked && flock(fd, LOCK_EX | LOCK_NB) != 0) locked = (errno == EWOULDBLOCK);
  else if (!locked) flock(fd, LOCK_UN);
  close(fd);
  return locked;
}

bool setReadOnly(const std::string& path, bool on) {
  struct stat st;
  const std::string native = toLongPath(path);
  bool ok = stat(native.c_str(), &st) == 0;
  if (ok) {
    mode_t mode = st.st_mode & 07777;
    mode = on ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    ok = chmod(native.c_str(), mode) == 0;
  }
  if (ok) printf("文件%s的只读属性设置成功\\n", path.c_str());
  else printf("setReadOnly failed on %s, error %d\n", path.c_str(), errno);
  return ok;
}

struct Dir {
  DIR* handle = nullptr;
  std::string path;
  DirEntry entry;
};

Dir* openDir(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  DIR* handle = opendir(toLongPath(path).c_str());
  if (!handle) {
    errno = ENOENT;
    return nullptr;
  }
  Dir* dir = new Dir;
  dir->handle = handle;
  dir->path = path;
  return dir;
}

const DirEntry* readDir(Dir* dir) {
  if (!dir || !dir->handle) return nullptr;
  struct dirent* de = readdir(dir->handle);
  if (!de) {
    closedir(dir->handle);
    dir->handle = nullptr;
    return nullptr;
  }
  dir->entry.name = de->d_name;
  unsigned char type = de->d_type;
  if (type == DT_UNKNOWN) {
    struct stat st;
    std::string full = joinPath(dir->path, de->d_name);
    if (lstat(full.c_str(), &st) == 0)
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
  }
  dir->entry.type = type == DT_DIR ? kEntryFolder : type == DT_REG ? kEntryFile : kEntryDevice;
  return &dir->entry;
}

void closeDir(Dir* dir) {
  if (!dir) return;
  if (dir->handle) closedir(dir->handle);
  delete dir;
}

// There is no shell to notify on POSIX.
void shellChanged(const std::string&, long) {}
void shellRefreshAll() {}

// ---- Writes confined to the sync folder ----

namespace {

// Closes a descriptor when it goes out of scope, keeping errno.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) {
      int saved = errno;
      close(fd);
      errno = saved;
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The folder that holds the last component of path, reached from root with
// every component opened by openat without following a link. Returns its
// descriptor (the caller closes it) and that last component's name; -1 with
// errno (ELOOP for a link on the way).
int openParentBelow(const std::string& root, const std::string& path, std::string* leaf) {
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string prefix = base == "/" ? base : base + "/";
  if (base.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> parts;
  for (size_t start = prefix.size(); start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {  // would climb out of the tree
      errno = EINVAL;
      return -1;
    }
    parts.push_back(part);
  }
  if (parts.empty()) {
    errno = EINVAL;
    return -1;
  }
  // The root is the user's choice and may be a link; below it nothing may be.
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    // O_DIRECTORY answers a link with ENOTDIR; a link is what it is.
    struct stat st;
    if (next < 0 && saved == ENOTDIR && fstatat(fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      saved = ELOOP;
    close(fd);
    errno = saved;
    fd = next;
  }
  if (fd < 0) return -1;
  *leaf = parts.back();
  return fd;
}

int openFlags(const char* mode) {
  bool plus = strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'w':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return plus ? O_RDWR : O_RDONLY;
  }
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Calls f with the name of every entry of the open folder but "." and "..";
// -1 (errno kept) when the folder cannot be listed or f failed for one, and
// then, with stopAtFailure, at the first failure.
int eachEntryAt(int folderFd, bool stopAtFailure, const std::function<int(const char*)>& f) {
  int dup = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  DIR* listing = dup >= 0 ? fdopendir(dup) : nullptr;
  if (!listing) {
    if (dup >= 0) close(dup);
    return -1;
  }
  int result = 0;
  while (struct dirent* de = readdir(listing)) {
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
    if (f(de->d_name) == 0) continue;
    result = -1;
    if (stopAtFailure) break;
  }
  int saved = errno;
  closedir(listing);
  errno = saved;
  return result;
}

// Removes everything inside the open folder; -1 when something stayed.
int removeContentAt(int folderFd) {
  return eachEntryAt(folderFd, false, [folderFd](const char* name) { return removeTreeAt(folderFd, name); });
}

// Removes the item named name in dirFd and, for a folder, everything in it;
// links are removed, never followed. -1 when something stayed.
int removeTreeAt(int dirFd, const char* name) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0);
  Fd folder(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  int result = folder.fd >= 0 ? removeContentAt(folder.fd) : -1;
  if (unlinkat(dirFd, name, AT_REMOVEDIR) != 0) result = -1;
  return result;
}

int copyTreeAt(int fromDir, const char* from, int toDir, const char* to);

int copyFileAt(int fromDir, const char* from, const struct stat& st, int toDir, const char* to) {
  Fd in(openat(fromDir, from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) return -1;
  Fd out(openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                st.st_mode & 07777));
  if (out.fd < 0) return -1;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    if (!writeAll(out.fd, buffer, static_cast<size_t>(n))) return -1;
  }
  // The same write time, so the local scan sees the same unchanged file.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out.fd, times);
  return fsync(out.fd);
}

int copyFolderAt(int fromDir, const char* from, const struct stat& st, int toDir, const char* to) {
  Fd source(openat(fromDir, from, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (source.fd < 0) return -1;
  if (mkdirat(toDir, to, (st.st_mode & 07777) | S_IRWXU) != 0) return -1;
  Fd target(openat(toDir, to, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (target.fd < 0) return -1;
  int result = eachEntryAt(source.fd, true, [&source, &target](const char* name) {
    return copyTreeAt(source.fd, name, target.fd, name);
  });
  if (result == 0) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(target.fd, times);
  }
  return result;
}

// Copies the item from one folder to a new name in another, content and
// write times included; links are copied as links. Devices, pipes and
// sockets cannot be copied (ENOTSUP).
int copyTreeAt(int fromDir, const char* from, int toDir, const char* to) {
  struct stat st;
  if (fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISREG(st.st_mode)) return copyFileAt(fromDir, from, st, toDir, to);
  if (S_ISDIR(st.st_mode)) return copyFolderAt(fromDir, from, st, toDir, to);
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlinkat(fromDir, from, target.data(), target.size() - 1);
    if (n < 0) return -1;
    target[static_cast<size_t>(n)] = 0;
    return symlinkat(target.data(), toDir, to);
  }
  errno = ENOTSUP;
  return -1;
}

// Moves from one folder to another; across file systems by copy and
// removal. A failed copy is taken back (the source stays whole).
// failOnLeftover: -1 also when the source could not be removed entirely.
int moveAt(int fromDir, const char* from, int toDir, const char* to, bool failOnLeftover) {
  if (renameNoReplaceAt(fromDir, from, toDir, to) == 0) return 0;
  if (errno != EXDEV) return -1;
  printf("another file system: copying %s instead\n", from);
  if (copyTreeAt(fromDir, from, toDir, to) != 0) {
    int saved = errno;
    removeTreeAt(toDir, to);
    errno = saved;
    return -1;
  }
  if (removeTreeAt(fromDir, from) == 0) return 0;
  printf("copied, but %s could not be removed entirely (error %d)\n", from, errno);
  return failOnLeftover ? -1 : 0;
}

}  // namespace

FILE* openFileBelow(const std::string& root, const std::string& path, const char* mode) {
  std::string leaf;
  Fd parent(openParentBelow(root, path, &leaf));
  if (parent.fd < 0) return nullptr;
  int fd = openat(parent.fd, leaf.c_str(), openFlags(mode) | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (!file) close(fd);
  return file;
}

int createFolderBelow(const std::string& root, const std::string& path) {
  std::string leaf;
  Fd parent(openParentBelow(root, path, &leaf));
  if (parent.fd < 0) return -1;
  return mkdirat(parent.fd, leaf.c_str(), 0777) == 0 ? 0 : -1;
}

int renameBelow(const std::string& root, const std::string& oldPath, const std::string& newPath) {
  printf("RENAME:%s---->%s\n", oldPath.c_str(), newPath.c_str());
  std::string oldLeaf, newLeaf;
  Fd from(openParentBelow(root, oldPath, &oldLeaf));
  if (from.fd < 0) return -1;
  // A rename within one folder (a download landing beside its temporary
  // file) takes the folder walked to once: the same moment, one walk less.
  const size_t slash = oldPath.rfind('/');
  if (slash != std::string::npos && oldPath.compare(slash + 1, std::string::npos, oldLeaf) == 0 &&
      slash == newPath.rfind('/') && oldPath.compare(0, slash, newPath, 0, slash) == 0) {
    newLeaf = newPath.substr(slash + 1);
    if (!newLeaf.empty() && newLeaf != "." && newLeaf != "..")
      return renameNoReplaceAt(from.fd, oldLeaf.c_str(), from.fd, newLeaf.c_str()) == 0 ? 0 : -1;
  }
  Fd to(openParentBelow(root, newPath, &newLeaf));
  if (to.fd < 0) return -1;
  return renameNoReplaceAt(from.fd, oldLeaf.c_str(), to.fd, newLeaf.c_str()) == 0 ? 0 : -1;
}

int removeFileBelow(const std::string& root, const std::string& path) {
  printf("REMOVE:%s\n", path.c_str());
  std::string leaf;
  Fd parent(openParentBelow(root, path, &leaf));
  if (parent.fd < 0) return -1;
  return unlinkat(parent.fd, leaf.c_str(), 0) == 0 ? 0 : -1;
}

int removeEmptyFolderBelow(const std::string& root, const std::string& path) {
  std::string leaf;
  Fd parent(openParentBelow(root, path, &leaf));
  if (parent.fd < 0) return -1;
  return unlinkat(parent.fd, leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : -1;
}

int setWriteTimeBelow(const std::string& root, const std::string& path, int64_t writeTime) {
  std::string leaf;
  Fd parent(openParentBelow(root, path, &leaf));
  if (parent.fd < 0) return -1;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(writeTime);
  times[1].tv_nsec = 0;
  return utimensat(parent.fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

bool setReadOnlyBelow(const std::string& root, const std::string& path, bool on) {
  std::string leaf;
  Fd parent(openParentBelow(root, path, &leaf));
  Fd file(parent.fd < 0 ? -1
                        : openat(parent.fd, leaf.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  bool ok = file.fd >= 0 && fstat(file.fd, &st) == 0;
  if (ok) {
    mode_t mode = st.st_mode & 07777;
    mode = on ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    ok = fchmod(file.fd, mode) == 0;
  }
  if (ok) printf("文件%s的只读属性设置成功\\n", path.c_str());
  else printf("setReadOnly failed on %s, error %d\n", path.c_str(), errno);
  return ok;
}

bool linkFreeBelow(const std::string& root, const std::string& path) {
  std::string leaf;
  Fd parent(openParentBelow(root, path, &leaf));
  if (parent.fd < 0) return errno != ELOOP;
  struct stat st;
  if (fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (!S_ISLNK(st.st_mode)) return true;
  errno = ELOOP;
  return false;
}

int moveOutOf(const std::string& root, const std::string& path, const std::string& outside) {
  printf("RENAME:%s---->%s\n", path.c_str(), outside.c_str());
  std::string leaf;
  Fd parent(openParentBelow(root, path, &leaf));
  if (parent.fd < 0) return -1;
  return moveAt(parent.fd, leaf.c_str(), AT_FDCWD, toLongPath(outside).c_str(), true);
}

int moveInto(const std::string& root, const std::string& outside, const std::string& path) {
  printf("RENAME:%s---->%s\n", outside.c_str(), path.c_str());
  std::string leaf;
  Fd parent(openParentBelow(root, path, &leaf));
  if (parent.fd < 0) return -1;
  return moveAt(AT_FDCWD, toLongPath(outside).c_str(), parent.fd, leaf.c_str(), false);
}

}  // namespace tarvo
