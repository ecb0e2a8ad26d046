// Reading the cloud's paths and names before they become local paths.
//
// A cloud path lists the ids of an item and of its ancestors, from the item
// upwards, each in slashes ("/9001/4007/1000/"). Names and ids come from the
// server, so nothing here lets one of them climb out of the sync folder.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tarvo {

// True when `name` can be one component of a local path: not empty, not "."
// or "..", no NUL, none of the characters Windows refuses in names
// (" * / : < > ? \ |), and not longer than the file system allows.
bool isPlaceableName(const std::string& name);

// The ids of serverPath from the item up to and including rootFileId. False
// when a segment is not a decimal id, when the path does not start with
// itemId or when the root is not on it.
bool serverPathIds(const std::string& serverPath, int64_t itemId, int64_t rootFileId,
                   std::vector<int64_t>* ids);

// "/<id>/": how an id stands in a cloud path.
std::string pathSegment(int64_t id);

}  // namespace tarvo
