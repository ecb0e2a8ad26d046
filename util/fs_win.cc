// The Windows side of the file-system layer. Paths arrive in UTF-8 and reach
// the wide (UTF-16) functions with the long-path prefix, so that names in any
// script and paths past MAX_PATH work. A reparse point (a symbolic link, a
// junction, a mount point) is never followed where the POSIX side refuses
// links. Names are compared without case, as the volume does, while the case
// the user or the cloud gave is kept.
#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "util/fs.h"
#include "util/fs_shell.h"
#include "util/windows_names.h"

namespace tarvo {

const char kPathSep = '\\';
const bool kCaseSensitiveNames = false;

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string narrow(const std::wstring& text, UINT codePage) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

// The wide text packed in a byte string (as utf8ToWide hands it out), and back.
std::string packWide(const std::wstring& wide) {
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}
std::wstring unpackWide(const std::string& bytes) {
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// The path as the wide functions take it.
std::wstring nativePath(const std::string& path) { return widen(toLongPath(path)); }

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: case ERROR_BAD_PATHNAME: case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED: case ERROR_PRIVILEGE_NOT_HELD: case ERROR_INVALID_ACCESS:
      return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_BUSY: return EBUSY;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return EIO;
  }
}

// Sets errno from the last Windows error; returns -1 for the caller to pass on.
int failed() {
  errno = errnoOf(GetLastError());
  return -1;
}

int64_t unixSeconds(const FILETIME& t) {
  int64_t ticks = (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return ticks / 10000000 - 11644473600LL;  // 100 ns since 1601 -> s since 1970
}

bool isReparse(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// An open handle to the item itself, never to what a reparse point names.
HANDLE openItem(const std::wstring& path, DWORD access, DWORD share) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Removes one file or link; a read-only file too, as unlink does on POSIX.
bool removeOne(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && isReparse(attributes))
    return RemoveDirectoryW(path.c_str()) != 0;  // a link to a folder
  return DeleteFileW(path.c_str()) != 0;
}

// Removes the tree at path; reparse points are removed, never entered.
bool removeNativeTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || isReparse(attributes))
    return removeOne(path, attributes);
  bool ok = true;
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found,
                                    FindExSearchNameMatch, nullptr, 0);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
      if (!removeNativeTree(path + L"\\" + found.cFileName)) ok = false;
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
  }
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return RemoveDirectoryW(path.c_str()) != 0 && ok;
}

// Copies the tree at from to the new path to, write times included; links
// are copied as links.
bool copyTree(const std::wstring& from, const std::wstring& to) {
  DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || isReparse(attributes)) {
    BOOL cancel = FALSE;
    return CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, &cancel,
                       COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_COPY_SYMLINK) != 0;
  }
  if (!CreateDirectoryW(to.c_str(), nullptr)) return false;
  bool ok = true;
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileExW((from + L"\\*").c_str(), FindExInfoBasic, &found,
                                    FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return false;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    ok = copyTree(from + L"\\" + found.cFileName, to + L"\\" + found.cFileName);
  } while (ok && FindNextFileW(listing, &found));
  FindClose(listing);
  return ok;
}

// Moves from to the new path to; across volumes by copy and removal. A
// failed copy is taken back (the source stays whole). failOnLeftover: -1
// also when the source could not be removed entirely.
int moveItem(const std::wstring& from, const std::wstring& to, bool failOnLeftover) {
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return 0;
  if (GetLastError() != ERROR_NOT_SAME_DEVICE) return failed();
  printf("another file system: copying %s instead\n", narrow(from, CP_UTF8).c_str());
  if (!copyTree(from, to)) {
    int saved = errnoOf(GetLastError());
    removeNativeTree(to);
    errno = saved;
    return -1;
  }
  if (removeNativeTree(from)) return 0;
  int saved = errnoOf(GetLastError());
  printf("copied, but %s could not be removed entirely\n", narrow(from, CP_UTF8).c_str());
  errno = saved;
  return failOnLeftover ? -1 : 0;
}

// The folders from root down to the parent of path, each held open while
// the caller writes: a folder with an open handle can be neither renamed nor
// removed, so none can be swapped for a link after it was checked.
class HeldChain {
 public:
  ~HeldChain() {
    for (HANDLE h : _held) CloseHandle(h);
  }
  // False with errno: EINVAL when path is not below root, ELOOP when a
  // folder on the way is a reparse point.
  bool hold(const std::string& root, const std::string& path) {
    std::string base = root;
    while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    const std::string prefix = base.back() == '\\' ? base : base + "\\";
    if (path.size() <= prefix.size() || _strnicmp(path.c_str(), prefix.c_str(), prefix.size()) != 0) {
      errno = EINVAL;
      return false;
    }
    std::vector<std::string> parts;
    for (size_t start = prefix.size(); start <= path.size();) {
      size_t end = path.find_first_of("\\/", start);
      if (end == std::string::npos) end = path.size();
      std::string part = path.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        errno = EINVAL;
        return false;
      }
      parts.push_back(part);
    }
    if (parts.empty()) {
      errno = EINVAL;
      return false;
    }
    _leaf = parts.back();
    // The root is the user's choice and may be a link; below it nothing may be.
    std::string at = base;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      at = joinPath(at, parts[i]);
      HANDLE h = openItem(nativePath(at), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
      if (h == INVALID_HANDLE_VALUE) {
        failed();
        return false;
      }
      _held.push_back(h);
      BY_HANDLE_FILE_INFORMATION info;
      if (!GetFileInformationByHandle(h, &info)) {
        failed();
        return false;
      }
      if (isReparse(info.dwFileAttributes)) {
        errno = ELOOP;
        return false;
      }
      if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOENT;
        return false;
      }
    }
    _parent = at;
    return true;
  }
  std::string leafPath() const { return joinPath(_parent, _leaf); }

 private:
  std::vector<HANDLE> _held;
  std::string _parent;
  std::string _leaf;
};

// The item at path, when it is no reparse point: opened with the access
// given (and held so). Sets errno ELOOP for a reparse point.
HANDLE openLeaf(const std::string& path, DWORD access, DWORD disposition, DWORD share) {
  HANDLE h = CreateFileW(nativePath(path).c_str(), access, share, nullptr, disposition,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failed();
    return h;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || isReparse(info.dwFileAttributes)) {
    CloseHandle(h);
    errno = ELOOP;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool setReadOnlyAttribute(const std::string& path, bool on) {
  std::wstring native = nativePath(path);
  DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed(), false;
  attributes = on ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(native.c_str(), attributes) != 0 || (failed(), false);
}

bool reportReadOnly(const std::string& path, bool ok) {
  if (ok) printf("文件%s的只读属性设置成功\\n", path.c_str());
  else printf("setReadOnly failed on %s, error %d\n", path.c_str(), errno);
  return ok;
}

}  // namespace

std::string utf8ToWide(const std::string& text) { return packWide(widen(text)); }
std::string wideToUtf8(const std::string& text) { return narrow(unpackWide(text), CP_UTF8); }
std::string wideToAnsi(const std::string& text) { return narrow(unpackWide(text), CP_ACP); }

std::string toLongPath(const std::string& path) {
  if (path.compare(0, 4, "\\\\?\\") == 0) return path;
  std::string native = path;
  for (char& c : native)
    if (c == '/') c = '\\';
  bool unc = native.compare(0, 2, "\\\\") == 0;
  bool drive = native.size() >= 3 && native[1] == ':' && native[2] == '\\';
  if (!unc && !drive) return native;  // relative: the prefix would take it literally
  // With the prefix, "." and ".." are names like any other: resolved here,
  // by the text alone (GetFullPathName would also drop trailing dots and
  // blanks, and so name another item).
  size_t rootEnd = drive ? 3 : native.find('\\', native.find('\\', 2) + 1);
  rootEnd = rootEnd == std::string::npos ? native.size() : rootEnd + 1;
  std::vector<std::string> parts;
  for (size_t start = rootEnd; start < native.size();) {
    size_t end = native.find('\\', start);
    if (end == std::string::npos) end = native.size();
    std::string part = native.substr(start, end - start);
    start = end + 1;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string resolved = native.substr(0, rootEnd);
  for (size_t i = 0; i < parts.size(); ++i) resolved += (i ? "\\" : "") + parts[i];
  if (unc) return "\\\\?\\UNC\\" + resolved.substr(2);
  return "\\\\?\\" + resolved;
}

FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(nativePath(path).c_str(), widen(mode).c_str());
}

int seekFile(FILE* file, int64_t offset) { return _fseeki64(file, offset, SEEK_SET) == 0 ? 0 : -1; }

int winRename(const std::string& oldPath, const std::string& newPath) {
  printf("RENAME:%s---->%s\n", oldPath.c_str(), newPath.c_str());
  // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
  return MoveFileExW(nativePath(oldPath).c_str(), nativePath(newPath).c_str(), 0) ? 0 : failed();
}

int winRemove(const std::string& path) {
  printf("REMOVE:%s\n", path.c_str());
  std::wstring native = nativePath(path);
  DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !isReparse(attributes)) {
    errno = EISDIR;
    return -1;
  }
  return removeOne(native, attributes) ? 0 : failed();
}

bool removeTree(const std::string& folder) { return removeNativeTree(nativePath(folder)); }

void winDeleteF(const std::string& folder) {
  printf("----winDeleteF----");
  removeTree(folder);
}

int createFolder(const std::string& path) {
  return CreateDirectoryW(nativePath(path).c_str(), nullptr) ? 0 : failed();
}

int statPath(const std::string& path, PathStatus* out) {
  HANDLE h = openItem(nativePath(path), FILE_READ_ATTRIBUTES, kShareAll);
  if (h == INVALID_HANDLE_VALUE) return failed();
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return failed();
  *out = PathStatus();
  DWORD a = info.dwFileAttributes;
  size_t nameAt = path.find_last_of("\\/");
  const char first = path[nameAt == std::string::npos ? 0 : nameAt + 1];
  out->hidden = (a & FILE_ATTRIBUTE_HIDDEN) || first == '.' ? 1 : 0;
  out->symbolicLink = isReparse(a);
  if (out->symbolicLink) out->mode = kModeDevice;
  else if (a & FILE_ATTRIBUTE_DIRECTORY) out->mode = kModeFolder;
  else out->mode = kModeFile;
  out->mode |= kModeReadable;
  if (!(a & FILE_ATTRIBUTE_READONLY)) out->mode |= kModeWritable;
  out->device = info.dwVolumeSerialNumber;
  out->links = static_cast<uint16_t>(info.nNumberOfLinks);
  int64_t size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->size = static_cast<uint32_t>(size);
  out->wholeSize = (out->mode & kModeFile) ? size : -1;
  out->accessTime = unixSeconds(info.ftLastAccessTime);
  out->writeTime = unixSeconds(info.ftLastWriteTime);
  out->creationTime = unixSeconds(info.ftCreationTime);
  return 0;
}

std::string errorText(int error) {
  char buffer[128];
  strerror_s(buffer, sizeof buffer, error);
  return buffer;
}

bool nameFitsFileSystem(const std::string& name) { return windowsCanHoldName(name); }

bool namesCollide(const std::string& a, const std::string& b) { return sameNameIgnoringCase(a, b); }

int64_t fileSize64(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(nativePath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool isFileLocked(const std::string& path) {
  // Another process's open without sharing, or its byte-range lock.
  HANDLE h = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  OVERLAPPED at = {};
  bool locked = !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                            MAXDWORD, &at);
  if (!locked) UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
  CloseHandle(h);
  return locked;
}

bool setReadOnly(const std::string& path, bool on) {
  return reportReadOnly(path, setReadOnlyAttribute(path, on));
}

struct Dir {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found;
  bool pending = false;  // found holds an entry not handed out yet
  DirEntry entry;
};

Dir* openDir(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  Dir* dir = new Dir;
  dir->handle = FindFirstFileExW((nativePath(path) + L"\\*").c_str(), FindExInfoBasic, &dir->found,
                                 FindExSearchNameMatch, nullptr, 0);
  if (dir->handle == INVALID_HANDLE_VALUE) {
    delete dir;
    errno = ENOENT;
    return nullptr;
  }
  dir->pending = true;
  return dir;
}

const DirEntry* readDir(Dir* dir) {
  if (!dir || dir->handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!dir->pending && !FindNextFileW(dir->handle, &dir->found)) {
    FindClose(dir->handle);
    dir->handle = INVALID_HANDLE_VALUE;
    return nullptr;
  }
  dir->pending = false;
  DWORD a = dir->found.dwFileAttributes;
  dir->entry.name = narrow(dir->found.cFileName, CP_UTF8);
  dir->entry.type = isReparse(a) ? kEntryDevice : (a & FILE_ATTRIBUTE_DIRECTORY) ? kEntryFolder : kEntryFile;
  return &dir->entry;
}

void closeDir(Dir* dir) {
  if (!dir) return;
  if (dir->handle != INVALID_HANDLE_VALUE) FindClose(dir->handle);
  delete dir;
}

void shellChanged(const std::string& path, long event) {
  std::wstring wide = widen(path);
  SHChangeNotify(event, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, wide.c_str(), nullptr);
}

void shellRefreshAll() {
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSHNOWAIT, nullptr, nullptr);
}

// ---- Writes confined to the sync folder ----

FILE* openFileBelow(const std::string& root, const std::string& path, const char* mode) {
  HeldChain chain;
  if (!chain.hold(root, path)) return nullptr;
  bool plus = strchr(mode, '+') != nullptr;
  DWORD access = mode[0] == 'r' && !plus ? GENERIC_READ
                 : mode[0] == 'r' || plus ? GENERIC_READ | GENERIC_WRITE
                                          : GENERIC_WRITE;
  DWORD disposition = mode[0] == 'r' ? OPEN_EXISTING : OPEN_ALWAYS;
  HANDLE h = openLeaf(chain.leafPath(), access, disposition, kShareAll);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // Truncated only once it is known to be no link.
  if (mode[0] == 'w' && !SetEndOfFile(h)) {
    failed();
    CloseHandle(h);
    return nullptr;
  }
  int flags = (mode[0] == 'r' && !plus ? _O_RDONLY : 0) | (mode[0] == 'a' ? _O_APPEND : 0) | _O_BINARY;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::string binaryMode = mode;
  if (binaryMode.find('b') == std::string::npos) binaryMode += 'b';
  FILE* file = _fdopen(fd, binaryMode.c_str());
  if (!file) _close(fd);
  else if (mode[0] == 'a') fseek(file, 0, SEEK_END);
  return file;
}

int createFolderBelow(const std::string& root, const std::string& path) {
  HeldChain chain;
  if (!chain.hold(root, path)) return -1;
  return createFolder(chain.leafPath());
}

int renameBelow(const std::string& root, const std::string& oldPath, const std::string& newPath) {
  printf("RENAME:%s---->%s\n", oldPath.c_str(), newPath.c_str());
  HeldChain from, to;
  if (!from.hold(root, oldPath) || !to.hold(root, newPath)) return -1;
  return MoveFileExW(nativePath(from.leafPath()).c_str(), nativePath(to.leafPath()).c_str(), 0)
             ? 0
             : failed();
}

int removeFileBelow(const std::string& root, const std::string& path) {
  printf("REMOVE:%s\n", path.c_str());
  HeldChain chain;
  if (!chain.hold(root, path)) return -1;
  std::wstring native = nativePath(chain.leafPath());
  DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !isReparse(attributes)) {
    errno = EISDIR;
    return -1;
  }
  return removeOne(native, attributes) ? 0 : failed();
}

int removeEmptyFolderBelow(const std::string& root, const std::string& path) {
  HeldChain chain;
  if (!chain.hold(root, path)) return -1;
  std::wstring native = nativePath(chain.leafPath());
  DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || isReparse(attributes)) {
    errno = ENOTDIR;
    return -1;
  }
  // RemoveDirectoryW refuses a folder with anything in it.
  return RemoveDirectoryW(native.c_str()) ? 0 : failed();
}

bool setReadOnlyBelow(const std::string& root, const std::string& path, bool on) {
  HeldChain chain;
  bool ok = chain.hold(root, path);
  // Held open (without delete sharing) while the attribute changes, so the
  // item checked is the item changed.
  HANDLE h = ok ? openLeaf(chain.leafPath(), FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                           FILE_SHARE_READ | FILE_SHARE_WRITE)
                : INVALID_HANDLE_VALUE;
  ok = h != INVALID_HANDLE_VALUE && setReadOnlyAttribute(chain.leafPath(), on);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return reportReadOnly(path, ok);
}

int setWriteTimeBelow(const std::string& root, const std::string& path, int64_t writeTime) {
  HeldChain chain;
  if (!chain.hold(root, path)) return -1;
  HANDLE h = openLeaf(chain.leafPath(), FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, kShareAll);
  if (h == INVALID_HANDLE_VALUE) return failed();
  int64_t ticks = (writeTime + 11644473600LL) * 10000000;  // s since 1970 -> 100 ns since 1601
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  int rc = SetFileTime(h, nullptr, nullptr, &t) ? 0 : failed();
  CloseHandle(h);
  return rc;
}

bool linkFreeBelow(const std::string& root, const std::string& path) {
  HeldChain chain;
  if (!chain.hold(root, path)) return errno != ELOOP;
  DWORD attributes = GetFileAttributesW(nativePath(chain.leafPath()).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !isReparse(attributes)) return true;
  errno = ELOOP;
  return false;
}

int moveOutOf(const std::string& root, const std::string& path, const std::string& outside) {
  printf("RENAME:%s---->%s\n", path.c_str(), outside.c_str());
  HeldChain chain;
  if (!chain.hold(root, path)) return -1;
  return moveItem(nativePath(chain.leafPath()), nativePath(outside), true);
}

int moveInto(const std::string& root, const std::string& outside, const std::string& path) {
  printf("RENAME:%s---->%s\n", outside.c_str(), path.c_str());
  HeldChain chain;
  if (!chain.hold(root, path)) return -1;
  return moveItem(nativePath(outside), nativePath(chain.leafPath()), false);
}

}  // namespace tarvo
