// Feeds arbitrary text through what a listing page meets before the merge
// writes anything: the page's fields, each item's record, its name and its
// cloud path. Whatever the page holds, an item the checks let through must
// become a local path inside the sync folder.
#include <jansson.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "engine/server_path.h"
#include "store/file_info.h"

using namespace tarvo;

namespace {

// A name that passed the check must be one path component and nothing more.
void checkPlaceable(const std::string& name) {
  if (!isPlaceableName(name)) return;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_error_t error;
  json_t* page = json_loadb(reinterpret_cast<const char*>(data), size, 0, &error);
  if (!page) return 0;
  // The page's own fields, read as the listing reply reads them.
  int resultCode = 0, rootActions = -1, interval = -1;
  const char* sequence = nullptr;
  json_unpack(page, "{s:i,s:s,s:i,s?i}", "resultCode", &resultCode, "sequence", &sequence,
              "rootActions", &rootActions, "interval", &interval);
  json_t* fileArr = json_object_get(page, "fileArr");
  std::vector<FileInfo> items;
  for (size_t i = 0; i < json_array_size(fileArr); ++i)
    items.push_back(fileInfoFromJson(json_array_get(fileArr, i)));
  if (items.empty()) {
    json_decref(page);
    return 0;
  }
  // The first item stands for the sync folder's root, as in a real page.
  const int64_t rootId = items.front().fileId;
  std::map<int64_t, std::string> names;
  for (const FileInfo& item : items) {
    checkPlaceable(item.fileName);
    bool isRoot = item.fileId == rootId;
    if (!isRoot && !isPlaceableName(item.fileName)) continue;
    std::vector<int64_t> ids;
    if (!serverPathIds(item.path, item.fileId, rootId, &ids)) continue;
    if (ids.empty() || ids.front() != item.fileId || ids.back() != rootId) abort();
    names[item.fileId] = item.fileName;
    // The local path from the names known so far, below the root.
    std::string local = ".";
    bool placed = true;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      if (*it == rootId) continue;
      auto known = names.find(*it);
      if (known == names.end() || !isPlaceableName(known->second)) {
        placed = false;
        break;
      }
      local += "/" + known->second;
    }
    if (!placed) continue;
    for (size_t at = 0; (at = local.find('/', at)) != std::string::npos; ++at) {
      size_t end = local.find('/', at + 1);
      std::string part = local.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      if (part.empty() || part == "." || part == "..") abort();
    }
  }
  json_decref(page);
  return 0;
}
