// FileInfo: one file or folder of a sync folder.
//
// The same record is a row of tarvo_files, a file record sent by the server,
// the cloud root of a sync folder and an item just found on disk. It is a
// value: copy it freely.
#pragma once

#include <stdint.h>

#include <string>

typedef struct json_t json_t;

namespace tarvo {

// type
constexpr int TYPE_UNKNOWN = 0;  // a server record that named no type
constexpr int TYPE_FILE = 1;
constexpr int TYPE_FOLDER = 2;

// l_status: the local state of an item.
constexpr int L_SYNCED = 0;
constexpr int L_TO_DOWNLOAD = 1;
constexpr int L_TO_CREATE = 3;
constexpr int L_LOCAL_DELETED = 4;
constexpr int L_LOCAL_RENAMED = 5;
constexpr int L_LOCAL_MOVED = 6;
constexpr int L_LOCAL_MODIFIED = 8;
constexpr int L_NOT_PERMITTED = 10;
constexpr int L_UPLOAD_DENIED = 11;
constexpr int L_NEWVERSION_DENIED = 12;
constexpr int L_NO_LOCAL_PARENT = 15;
constexpr int L_DOWNLOAD_REFUSED = 16;
constexpr int L_UPLOAD_GIVEN_UP = 18;
constexpr int L_DOWNLOAD_GIVEN_UP = 19;
constexpr int L_DELETE_DENIED = 21;
constexpr int L_RENAME_DENIED = 22;
constexpr int L_MOVE_DENIED = 23;
constexpr int L_DELETE_REFUSED = 24;
constexpr int L_RENAME_REFUSED = 25;
constexpr int L_MOVE_REFUSED = 26;
constexpr int L_REPLACE_PENDING = 28;
constexpr int L_DOWNLOAD_NO_FILE = 29;
constexpr int L_UPLOAD_REFUSED = 30;
constexpr int L_EXCLUDED_DOWN = 31;
constexpr int L_EXCLUDED_UP = 32;
constexpr int L_TOO_BIG = 33;

// The local states whose name or place is one the cloud has not taken: a
// rename or move still to be sent, or one the cloud refused. Only these
// records' paths may differ from their cloud paths.
constexpr int kPathsNotInCloud[] = {L_LOCAL_RENAMED, L_LOCAL_MOVED, L_RENAME_DENIED,
                                    L_MOVE_DENIED, L_RENAME_REFUSED, L_MOVE_REFUSED};

inline bool pathNotInCloud(int l_status) {
  for (int s : kPathsNotInCloud)
    if (s == l_status) return true;
  return false;
}

// r_status: the server's "status" of an item.
constexpr int R_LIVE = 0;
constexpr int R_REMOVED = 1;
constexpr int R_PURGED = 2;

// actions: rights the server grants the user on the item.
constexpr int ACT_VIEW = 0x001;
constexpr int ACT_MKDIR = 0x004;
constexpr int ACT_DOWNLOAD = 0x020;
constexpr int ACT_DELETE = 0x100;
constexpr int ACT_RENAME = 0x200;
constexpr int ACT_UPLOAD = 0x400;
constexpr int ACT_NEW_VERSION = 0x800;
// Rights a new local item gets on top of its parent's.
constexpr int ACT_LOCAL_GRANT = ACT_NEW_VERSION | ACT_RENAME | ACT_DELETE;

// A local rename or move waits to be sent for the item.
inline bool isMovePending(int l_status) {
  return l_status == L_LOCAL_RENAMED || l_status == L_LOCAL_MOVED;
}

// Statuses of records whose missing item is never taken for a local deletion:
// not downloaded yet, not permitted, or excluded.
inline bool keepsMissingItem(int l_status) {
  switch (l_status) {
    case L_TO_DOWNLOAD:
    case L_NOT_PERMITTED:
    case L_NO_LOCAL_PARENT:
    case L_DOWNLOAD_REFUSED:
    case L_DOWNLOAD_GIVEN_UP:
    case L_REPLACE_PENDING:
    case L_DOWNLOAD_NO_FILE:
    case L_EXCLUDED_DOWN:
      return true;
    default:
      return false;
  }
}

// Whether a local edit of the item is to go up: it was synced, or its last
// upload was given up (the edit is a new reason to try).
inline bool editGoesUp(int l_status) {
  return l_status == L_SYNCED || l_status == L_UPLOAD_GIVEN_UP;
}

// The mTime of a row whose local content has not reached the cloud although
// its state says synced (a rename was pending then): no file has it, so the
// next comparison with the disk sends the content up.
constexpr int64_t kUnsyncedMTime = -1;

struct FileInfo {
  int32_t syncId = -1;
  int64_t id = -1;  // row id; -1: not stored (a lookup found nothing)
  int64_t fileId = -1;
  int64_t ownerId = -1;
  int64_t creatorId = -1;
  std::string fileName;
  int32_t l_status = L_TO_DOWNLOAD;
  int32_t r_status = R_LIVE;
  int64_t parentId = -1;
  std::string path;
  int32_t currentVersion = 0;
  int64_t currentVersionSize = 0;
  int32_t latestVersion = 0;
  int32_t type = TYPE_UNKNOWN;
  int32_t fileType = 0;
  int64_t fileSize = 0;
  int32_t actions = 0;
  int64_t mTime = 0;  // seconds
  int64_t ctime = 0;  // milliseconds; not stored in tarvo_files
  // MD5 of the content: for a row, what was last synced or is to go up; for
  // a server record, its current version (empty when the server names none).
  char digest[33] = {0};
  int64_t batchId = 0;
  int32_t mark = 1;  // 1: actions from the server; 0: derived locally
  int64_t lockUser = 0;
  std::string lockUserName;
  // The second in which mTime and digest were last written together (a
  // download, an upload, a comparison with the file); 0: not known.
  int64_t recordTime = 0;

  bool found() const { return id != -1; }
  bool isFolder() const { return type == TYPE_FOLDER; }
  void setDigest(const char* text);
};

// Whether a file whose last write was at writeTime (whole seconds) and that
// holds size bytes is taken for the content the record names, without
// reading it. The local content's size is currentVersionSize (fileSize is
// the cloud's, 0 on a record made here). A file written in the very second
// the record was written may have been written again within that second
// after it, keeping time and size: such a record ("racy", as git calls it) is never trusted this way,
// and the caller compares the content; once the file's time is older than
// the record, time and size decide again. File times come from the
// kernel's coarse clock, which may run a few milliseconds behind time():
// a file time one second before the record's is still taken as racy.
inline bool recordIsRacy(const FileInfo& record) {
  return record.recordTime != 0 && record.mTime + 1 >= record.recordTime;
}

inline bool unchangedSinceRecorded(const FileInfo& record, int64_t writeTime, int64_t size) {
  return !recordIsRacy(record) && record.mTime == writeTime && record.currentVersionSize == size;
}

// A record for an item found on disk that the cloud does not know yet.
FileInfo newLocalFileInfo(int type, int64_t ownerId, const std::string& fileName, int l_status,
                          int64_t parentId, const std::string& path, int64_t currentVersionSize);

// Reads a server file record. Never fails: a missing object or a key of the
// wrong type leaves the remaining fields at their defaults.
FileInfo fileInfoFromJson(const json_t* object);
// The same from JSON text; text that does not parse gives the default record.
FileInfo fileInfoFromJsonText(const std::string& text);

// The record as one line of JSON, as stored in the syncFolders table.
// Ends the process with exit code 6 when it cannot be serialised.
std::string fileInfoToJson(const FileInfo& info);

}  // namespace tarvo
