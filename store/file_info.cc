/*
 * Converts file records between server JSON and FileInfo, and builds the record of an item first
 * met on disk. JSON text is parsed and handed to the object reader, which walks a fixed key table,
 * checks each value's type before storing it, then settles digest, creation time and permission.
 * Writing covers fewer fields than reading: digest, ctime and the lock fields are left out, so a
 * round trip loses them.
 */
#include "store/file_info.h"

#include <ctype.h>
#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/config.h"
#include "util/fatal.h"
#include "util/milliseconds.h"

namespace tarvo {

// Null clears the digest; a longer text is cut to 32 characters, and the terminator always fits.
void FileInfo::setDigest(const char* text) {
  snprintf(digest, sizeof digest, "%s", text ? text : "");
}

FileInfo newLocalFileInfo(int type, int64_t ownerId, const std::string& fileName, int l_status,
                          int64_t parentId, const std::string& path, int64_t currentVersionSize) {
  FileInfo info;
  info.fileId = -1;
  info.fileType = 0;
  info.currentVersion = 0;
  info.latestVersion = 0;
  info.creatorId = static_cast<int64_t>(config::account);
  info.type = type;
  info.ownerId = ownerId;
  info.fileName = fileName;
  info.l_status = l_status;
  info.parentId = parentId;
  info.path = path;
  info.currentVersionSize = currentVersionSize;
  return info;
}

namespace {

// The reader's type check only tells Text from the two integer kinds; the width stored is settled
// in take().
enum class Kind { Text, Int32, Int64 };

struct Key {
  const char* name;
  Kind kind;
};

// The keys of a server record in the order they are read: the first one that
// is present with another JSON type ends the reading.
const Key kServerKeys[] = {
    {"fileId", Kind::Text},       {"ownerId", Kind::Text},
    {"creatorId", Kind::Text},    {"fileName", Kind::Text},
    {"parentId", Kind::Text},     {"path", Kind::Text},
    {"type", Kind::Int32},        {"currentVersion", Kind::Int32},
    {"latestVer", Kind::Int32},   {"status", Kind::Int32},
    {"actions", Kind::Int32},     {"fileSize", Kind::Int64},
    {"currentVersionSize", Kind::Int64}, {"ctime", Kind::Int64},
    {"lockedByUser", Kind::Text}, {"lockedByUserName", Kind::Text},
};

// Stops at the first character that is no digit: "12abc" gives 12 and "" gives 0.
int64_t decimal64(const char* text) { return strtoll(text, nullptr, 10); }

// Exactly 32 hexadecimal digits, which fill FileInfo::digest up to its terminator.
bool isDigestText(const char* text) {
  size_t n = 0;
  for (; text[n]; ++n)
    if (!isxdigit(static_cast<unsigned char>(text[n]))) return false;
  return n == 32;
}

// Expects a value whose JSON type was already checked against the key table; a name it does not
// know changes nothing.
void take(FileInfo* info, const char* name, const json_t* value) {
  auto is = [name](const char* key) { return strcmp(name, key) == 0; };
  if (json_is_string(value)) {
    const char* text = json_string_value(value);
    if (is("fileId")) info->fileId = decimal64(text);
    else if (is("ownerId")) info->ownerId = decimal64(text);
    else if (is("creatorId")) info->creatorId = decimal64(text);
    else if (is("fileName")) info->fileName.assign(text, json_string_length(value));
    else if (is("parentId")) info->parentId = decimal64(text);
    else if (is("path")) info->path.assign(text, json_string_length(value));
    else if (is("lockedByUser")) info->lockUser = decimal64(text);
    else if (is("lockedByUserName")) info->lockUserName = text;
    return;
  }
  json_int_t number = json_integer_value(value);
  // Sizes and ctime below use number itself: 8589934592 would not fit in 32 bits.
  int32_t low = static_cast<int32_t>(number);
  if (is("type")) info->type = low;
  else if (is("currentVersion")) info->currentVersion = low;
  else if (is("latestVer")) info->latestVersion = low;
  else if (is("status")) info->r_status = low;
  else if (is("actions")) info->actions = low;
  else if (is("fileSize")) info->fileSize = number;
  else if (is("currentVersionSize")) info->currentVersionSize = number;
  else if (is("ctime")) info->ctime = number;
}

}  // namespace

FileInfo fileInfoFromJson(const json_t* object) {
  FileInfo info;
  // Returns before the permission check, so a missing object keeps L_TO_DOWNLOAD and prints
  // nothing.
  if (!json_is_object(object)) return info;
  for (const Key& key : kServerKeys) {
    const json_t* value = json_object_get(object, key.name);
    if (!value) continue;
    bool rightType = key.kind == Kind::Text ? json_is_string(value) : json_is_integer(value);
    // JSON null is present but of the wrong type, so {"fileId":"3","ownerId":null,"type":1} keeps
    // fileId 3 and leaves type unknown.
    if (!rightType) break;
    take(&info, key.name, value);
  }
  // The digest of the current version, where the server lists one: it lets
  // a local file be matched with its cloud item without a transfer.
  const char* md5 = json_string_value(json_object_get(object, "md5"));
  // Read outside the key table, so an md5 of the wrong type or form just leaves the digest empty.
  if (md5 && isDigestText(md5)) {
    info.setDigest(md5);
    for (char* c = info.digest; *c; ++c) *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  }
  // The server sends seconds: 5 becomes 5000.
  info.ctime = millisecondsOf(info.ctime);
  printf("fileSize:%llu, actions:%d, cTime:%lld\n", static_cast<unsigned long long>(info.fileSize),
         info.actions, static_cast<long long>(info.ctime));
  // Absent actions count as 0, hence not permitted. A record without a type falls to the folder
  // branch: actions 32 passes for a file, but fails there for want of ACT_VIEW.
  if (info.type == TYPE_FILE && !(info.actions & ACT_DOWNLOAD)) {
    printf("not allowed to download this file\n");
    info.l_status = L_NOT_PERMITTED;
  } else if (info.type != TYPE_FILE && !(info.actions & ACT_VIEW)) {
    printf("not allowed to see this folder\n");
    info.l_status = L_NOT_PERMITTED;
  }
  return info;
}

FileInfo fileInfoFromJsonText(const std::string& text) {
  json_error_t error;
  // Text that does not parse gives null, which both the reader and json_decref accept.
  json_t* value = json_loadb(text.data(), text.size(), JSON_DECODE_ANY, &error);
  FileInfo info = fileInfoFromJson(value);
  json_decref(value);
  return info;
}

std::string fileInfoToJson(const FileInfo& info) {
  auto dec = [](int64_t n) { return std::to_string(n); };
  // Ids are written as decimal text because the reader takes them only as strings; these locals
  // keep the characters alive while json_pack copies them.
  std::string fileId = dec(info.fileId), ownerId = dec(info.ownerId),
              creatorId = dec(info.creatorId), parentId = dec(info.parentId);
  json_t* object = json_pack(
      "{s:s,s:s,s:s,s:s,s:s,s:s,s:i,s:i,s:i,s:i,s:i,s:i,s:I,s:I}", "fileId", fileId.c_str(),
      "ownerId", ownerId.c_str(), "creatorId", creatorId.c_str(), "fileName",
      info.fileName.c_str(), "parentId", parentId.c_str(), "path", info.path.c_str(), "type",
      info.type, "fileType", info.fileType, "currentVersion", info.currentVersion, "latestVer",
      info.latestVersion, "status", info.r_status, "actions", info.actions, "fileSize",
      static_cast<json_int_t>(info.fileSize), "currentVersionSize",
      static_cast<json_int_t>(info.currentVersionSize));
  // Null here covers both a failed pack, such as a name that is not UTF-8, and a failed dump.
  char* text = object ? json_dumps(object, 0) : nullptr;
  json_decref(object);
  if (!text) fatalExit(6, "can not serialise the file record\n");
  std::string result(text);
  free(text);
  return result;
}

}  // namespace tarvo
