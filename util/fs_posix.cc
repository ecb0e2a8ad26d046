// The POSIX side of the file-system layer. The Windows attributes it stands
// in for: hidden is a name beginning with ".", read-only is the absence of
// every write permission bit, and a lock is what another process holds with
// fcntl or flock, or a file that cannot be opened for reading and writing.
#include <curl/curl.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "util/fs.h"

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
static int renameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  struct stat st;
  if (lstat(from, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    if (link(from, to) != 0) return -1;
    return unlink(from);
  }
  // A folder cannot be hard-linked; mkdir of the target claims the name and
  // rename then replaces only that empty folder we just made.
  if (mkdir(to, 0700) != 0) return -1;
  if (rename(from, to) != 0) {
    int saved = errno;
    rmdir(to);
    errno = saved;
    return -1;
  }
  return 0;
}

int winRename(const std::string& oldPath, const std::string& newPath) {
  printf("RENAME:%s---->%s\n", oldPath.c_str(), newPath.c_str());
  return renameNoReplace(toLongPath(oldPath).c_str(), toLongPath(newPath).c_str()) == 0 ? 0 : -1;
}

int winRemove(const std::string& path) {
  printf("REMOVE:%s\n", path.c_str());
  return unlink(toLongPath(path).c_str()) == 0 ? 0 : -1;
}

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void winDeleteF(const std::string& folder) {
  printf("----winDeleteF----");
  // FTW_PHYS: links are removed, never followed; FTW_DEPTH: content first.
  nftw(toLongPath(folder).c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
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
    if (errno == EACCES || errno == EPERM) errno = EACCES;
    else if (errno == ENOMEM) errno = ENOMEM;
    else if (errno == ENAMETOOLONG) errno = ENAMETOOLONG;
    else errno = ENOENT;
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
  out->links = 1;
  out->size = static_cast<uint32_t>(st.st_size);
  out->accessTime = st.st_atim.tv_sec;
  out->writeTime = st.st_mtim.tv_sec;
  out->creationTime = st.st_ctim.tv_sec;
  return 0;
}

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

void notifyShell(const std::string& path, bool isFolder) {
  printf("notifyShell:%s, %d\n", path.c_str(), isFolder ? 0x1000 : 0x2000);
}

void notifyExplorer_1(const std::string& path, int event, long long id) {
  printf("notifyExplorer_1:%s, %d, %lld\n", path.c_str(), event, id);
  if (path.empty()) {
    printf("notifyExplorer_1: refresh all folder windows\n");
    return;
  }
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, path.c_str(), static_cast<int>(path.size()), &length);
  if (!decoded) return;
  printf("notifyShell:%s, %d\n", std::string(decoded, length).c_str(), event);
  curl_free(decoded);
}

}  // namespace tarvo
