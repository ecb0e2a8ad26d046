// File-system layer: every file, folder and path operation the engine uses.
//
// Paths handed to these functions are absolute local paths in UTF-8 that use
// the platform separator (kPathSep). Only the platform file (fs_posix.cc, and
// a Windows one beside it) knows how the operating system is reached; the
// portable helpers live in fs.cc. None of them keeps state, so all may be
// called from any thread at once. Failures are reported by the result only.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

typedef struct json_t json_t;

namespace tarvo {

// Separator of absolute local paths: '/' here, '\\' on Windows. Relative
// (stored) paths always use '/'.
extern const char kPathSep;
// Whether the file system tells names apart by case (POSIX: yes; Windows: no).
// The database's path patterns follow it.
extern const bool kCaseSensitiveNames;

// ---- Paths and text ----

// folder + name when folder ends with the separator, else folder + sep + name.
std::string joinPath(const std::string& folder, const std::string& name);
// The text before the last separator; the whole text when it has none.
std::string parentPath(const std::string& path);
// The same with '/'.
std::string parentPathSlash(const std::string& path);
// Relative '/' form to the platform separator, and back.
std::string toBackslashes(const std::string& path);
std::string toSlashes(const std::string& path);
// Puts '|' before every '_' and '%' so that the text matches itself in a
// LIKE pattern written with ESCAPE '|'. Results are bounded to 65,535 bytes;
// a longer result is cut at a character boundary that keeps every escape whole.
std::string escapeLike(const std::string& text);

// Text conversions of the platform's file interface. On POSIX, paths stay
// UTF-8 and these are identities.
std::string utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::string& text);
std::string wideToAnsi(const std::string& text);
std::string toLongPath(const std::string& path);

// ---- Files and folders ----

FILE* openFile(const std::string& path, const char* mode);
// Moves an open file's position to `offset` bytes from its start (64-bit).
// Returns 0, or -1.
int seekFile(FILE* file, int64_t offset);
// Prints "RENAME:%s---->%s\n"; never replaces an existing target.
int winRename(const std::string& oldPath, const std::string& newPath);
// Prints "REMOVE:%s\n"; removes one file.
int winRemove(const std::string& path);
// Prints "----winDeleteF----"; removes the folder tree without following
// symbolic links out of it. Failures are not reported.
void winDeleteF(const std::string& folder);
// Removes the folder tree without following links out of it, printing
// nothing; true when nothing of it stayed.
bool removeTree(const std::string& folder);
// Creates one folder. Returns 0, or -1.
int createFolder(const std::string& path);

// Mode bits of PathStatus.
constexpr uint16_t kModeDevice = 0x2000;  // links, devices, pipes, sockets
constexpr uint16_t kModeFolder = 0x4000;
constexpr uint16_t kModeFile = 0x8000;
constexpr uint16_t kModeReadable = 0x0100;
constexpr uint16_t kModeWritable = 0x0080;

struct PathStatus {
  uint32_t device = 0;
  uint16_t hidden = 0;
  uint16_t mode = 0;
  uint16_t links = 0;  // names of the item (hard links); 1 where the platform tells none
  uint16_t user = 0;
  uint16_t group = 0;
  uint32_t rawDevice = 0;
  uint32_t size = 0;  // low 32 bits; use fileSize64 for the whole size
  int64_t accessTime = 0;
  int64_t writeTime = 0;
  int64_t creationTime = 0;
  bool symbolicLink = false;  // never followed
  // The whole size where the platform's status gives it, -1 where it does not.
  int64_t wholeSize = -1;
};

// 0 and *out filled, or -1 with errno set. A symbolic link is never followed:
// like a device it has kModeDevice, so it is neither a folder nor a file.
// errno is ENOENT only when the item (or a folder on the way) does not exist;
// every other failure keeps its own number.
int statPath(const std::string& path, PathStatus* out);
// Whether the errno a failed statPath left says "no such file or folder".
// Anything else (no permission, an I/O error, a link loop) means the item
// could not be read, which never counts as its removal.
bool isMissingError(int error);
// Whether the errno of a failed write on disk (a folder made, a file moved
// into place) names a state that users and the ordinary life of a machine
// bring about and clear again: no right, a read-only or full disk, something
// else standing at the path, a folder on the way gone or moved, a file held
// open. Anything else (an I/O error, no memory) is a fault of the device or
// the system.
bool isPassingWriteFailure(int error);
// The text of an errno, for the lines and alerts that name a failure.
std::string errorText(int error);
inline bool isFolder(const PathStatus& st) { return (st.mode & kModeFolder) != 0; }
inline bool isRegularFile(const PathStatus& st) { return (st.mode & kModeFile) != 0; }

// Whether the file systems of this platform take `name` (UTF-8) as one path
// component: by its length here (255 bytes); on Windows also by the names
// it reserves or refuses (windowsCanHoldName).
bool nameFitsFileSystem(const std::string& name);
// Whether two different names (UTF-8) of one folder would be one item on this
// platform's file systems: never here; names equal but for case on Windows.
bool namesCollide(const std::string& a, const std::string& b);

// The whole size of a file; 0 when it cannot be read.
int64_t fileSize64(const std::string& path);
// fileSize64 of the file whose status statPath has just read into `st`,
// taken from `st` where it holds the whole size: a scan reads each file once.
inline int64_t fileSize64(const std::string& path, const PathStatus& st) {
  return st.wholeSize >= 0 ? st.wholeSize : fileSize64(path);
}
// True when the file cannot be opened for reading and writing, or another
// process holds a lock on it; so also for a missing or read-only file.
bool isFileLocked(const std::string& path);
// Sets (on) or clears the read-only attribute.
bool setReadOnly(const std::string& path, bool on);
// MD5 of the whole file as 32 lower-case hex digits and a NUL; an empty text
// (out[0] == 0) when the file cannot be opened or read.
void md5File(const std::string& path, char out[33]);

// ---- Writes confined to the sync folder ----
//
// Each takes the sync folder's root and a path below it, and reaches the item
// from the root one component at a time without following a symbolic link,
// at the moment it writes: a link anywhere below the root, however late it
// was swapped in, fails the call with errno ELOOP and nothing is written. The
// root itself may be a link. A path not below the root fails with EINVAL.

// openFile below root; the file itself is never a link either.
FILE* openFileBelow(const std::string& root, const std::string& path, const char* mode);
// createFolder below root.
int createFolderBelow(const std::string& root, const std::string& path);
// winRename below root: prints "RENAME:%s---->%s\n"; never replaces a target.
int renameBelow(const std::string& root, const std::string& oldPath, const std::string& newPath);
// winRemove below root: prints "REMOVE:%s\n"; a link is removed, not followed.
int removeFileBelow(const std::string& root, const std::string& path);
// Removes an empty folder below root; -1 (errno ENOTEMPTY or EEXIST) when
// anything is in it.
int removeEmptyFolderBelow(const std::string& root, const std::string& path);
// setReadOnly below root.
bool setReadOnlyBelow(const std::string& root, const std::string& path, bool on);
// Sets the last write time (seconds since 1970) of the file below root; a
// link is changed itself, not followed. 0 or -1 (errno).
int setWriteTimeBelow(const std::string& root, const std::string& path, int64_t writeTime);
// False (errno ELOOP) when a component of path below root, the item itself
// included, is a symbolic link; true when there is none or the item is absent.
bool linkFreeBelow(const std::string& root, const std::string& path);
// Moves the item at path (below root) to `outside`, a new name outside the
// tree (the trash); prints "RENAME:%s---->%s\n". On another file system the
// item is copied (links inside stay links), then removed; a copy that fails
// is taken back and the item stays where it was. -1 whenever any of the item
// is still in place.
int moveOutOf(const std::string& root, const std::string& path, const std::string& outside);
// The reverse: the item at `outside` comes back to path below root, which
// must not exist. -1 when it did not arrive whole.
int moveInto(const std::string& root, const std::string& outside, const std::string& path);

// ---- Folder listings ----

constexpr int kEntryDevice = 0x2000;  // also links, pipes and sockets
constexpr int kEntryFolder = 0x4000;
constexpr int kEntryFile = 0x8000;

struct DirEntry {
  std::string name;
  int type = kEntryFile;
};
struct Dir;  // an open listing; owned by the caller until closeDir

// nullptr with errno ENOENT when the folder cannot be listed.
Dir* openDir(const std::string& path);
// The next entry ("." and ".." included), or nullptr at the end. The entry
// stays valid until the next call on the same listing.
const DirEntry* readDir(Dir* dir);
void closeDir(Dir* dir);

// ---- JSON files ----

// The first 1,023 bytes of the file parsed as JSON; nullptr when it cannot be
// read or parsed. The caller owns the reference.
json_t* readJsonFile(const std::string& path);

struct HiddenFile {
  int64_t id = 0;
  int64_t root = 0;
  std::string uSyncId;
};
// Reads the marker file (named hiddenFileName) of a folder.
bool readHiddenFile(const std::string& folder, HiddenFile* out);

// ---- Shell notices ----

// Both print what they announce; on POSIX there is no shell to tell.
void notifyShell(const std::string& path, bool isFolder);
void notifyExplorer_1(const std::string& path, int event, long long id);

}  // namespace tarvo
