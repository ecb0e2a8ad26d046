// The marker file kept in every tracked folder (named config::hiddenFileName).
//
// It ties the folder on disk to its row, so that a folder keeps its identity
// when it is renamed or moved: {"id": row id, "root": the cloud root's fileId,
// "uSyncId": the sync folder's unique id}, all three as JSON strings. On
// POSIX the marker's name (it begins with ".") is what makes it hidden.
#pragma once

#include <stdint.h>

#include <string>

namespace tarvo {

struct Marker {
  int64_t id = -1;
  int64_t root = -1;
  std::string uSyncId;
};

// The marker's JSON text.
std::string markerJson(const Marker& marker);

// Reads the marker of the folder at absPath. The keys are taken in the order
// id, root, uSyncId; reading stops at the first one missing or not a string,
// leaving it and the later ones at their defaults. False when the file cannot
// be read or parsed as JSON.
bool readMarker(const std::string& absPath, Marker* out);

}  // namespace tarvo
