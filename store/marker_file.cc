#include "store/marker_file.h"

#include <errno.h>
#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

#include "util/config.h"
#include "store/local_db.h"
#include "util/fs.h"

namespace tarvo {

namespace {
// A marker is replaced by removing it and writing it again (a hidden file
// cannot always be opened for writing in place). Readers on the engine's
// other threads (a host report finding its folder's record) would see none,
// or half of one, in between, so both sides take this lock.
std::mutex& markerLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

std::string markerJson(const Marker& marker) {
  std::string id = std::to_string(marker.id), root = std::to_string(marker.root);
  json_t* object = json_pack("{s:s, s:s, s:s}", "id", id.c_str(), "root", root.c_str(), "uSyncId",
                             marker.uSyncId.c_str());
  char* text = object ? json_dumps(object, 0) : nullptr;
  json_decref(object);
  std::string result = text ? text : "";
  free(text);
  return result;
}

bool readMarker(const std::string& absPath, Marker* out) {
  *out = Marker();
  json_t* value;
  {
    std::lock_guard<std::mutex> lock(markerLock());
    value = readJsonFile(joinPath(absPath, config::hiddenFileName));
  }
  if (!value) return false;
  const char* keys[] = {"id", "root", "uSyncId"};
  for (int i = 0; i < 3; i++) {
    const char* text = json_string_value(json_object_get(value, keys[i]));
    if (!text) break;
    if (i == 0)
      out->id = strtoll(text, nullptr, 10);
    else if (i == 1)
      out->root = strtoll(text, nullptr, 10);
    else
      out->uSyncId = text;
  }
  json_decref(value);
  return true;
}

bool LocalDB::resetHiddenFile(const std::string& absPath, const FileInfo& record) {
  printf("resetHiddenFile aPath:%s\n", absPath.c_str());
  PathStatus st;
  if (statPath(absPath, &st) != 0) {
    printf("%s does not exist\n", absPath.c_str());
    return false;
  }
  // Without an owner there is no root or unique id a marker could carry.
  if (!_owner) return false;
  Marker marker;
  marker.id = record.id;
  marker.root = _owner->rootFileId();
  marker.uSyncId = _owner->uniqueId();
  std::string text = markerJson(marker);
  if (text.empty()) return false;

  std::string file = joinPath(absPath, config::hiddenFileName);
  const std::string root = _owner->syncRoot();
  std::lock_guard<std::mutex> lock(markerLock());
  if (statPath(file, &st) == 0) {
    printf("hiddenFile exists already...\n");
    if (root.empty()) winRemove(file);
    else removeFileBelow(root, file);
  }
  FILE* f = root.empty() ? openFile(file, "w") : openFileBelow(root, file, "w");
  if (!f) {
    if (errno == ELOOP) printf("refused to write the marker of %s: a link stands on the way\n", absPath.c_str());
    return false;
  }
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = fclose(f) == 0 && ok;
  return ok;
}

bool LocalDB::getFileByAbsPath(const std::string& absPath, FileInfo* out) {
  *out = FileInfo();
  Marker marker;
  bool found = false;
  if (readMarker(absPath, &marker) && _owner && marker.root == _owner->rootFileId() &&
      marker.uSyncId == _owner->uniqueId())
    found = getFileById(marker.id, out);
  if (!found) printf("getFileByAbsPath return false\n");
  return found;
}

}  // namespace tarvo
