/*
 * Checks server names and turns slash-separated id paths into numbers, keeping no state between
 * calls.
 */
#include "engine/server_path.h"

#include <stdlib.h>

#include "util/fs.h"

namespace tarvo {

bool isPlaceableName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || !nameFitsFileSystem(name)) return false;
  // The explicit length 10 keeps the final NUL in the set; a plain literal would end before it.
  return name.find_first_of(std::string("\"*/:<>?\\|\0", 10)) == std::string::npos;
}

bool serverPathIds(const std::string& serverPath, int64_t itemId, int64_t rootFileId,
                   std::vector<int64_t>* ids) {
  ids->clear();
  size_t pos = 0;
  while (pos < serverPath.size()) {
    size_t end = serverPath.find('/', pos);
    if (end == std::string::npos) end = serverPath.size();
    std::string segment = serverPath.substr(pos, end - pos);
    pos = end + 1;
    if (segment.empty()) continue;
    // Eighteen digits stay below the int64_t limit of about 9.2e18, so strtoll cannot overflow.
    if (segment.size() > 18 || segment.find_first_not_of("0123456789") != std::string::npos)
      return false;
    int64_t id = strtoll(segment.c_str(), nullptr, 10);
    if (ids->empty() && id != itemId) return false;
    ids->push_back(id);
    // Whatever follows the root goes unchecked: with root 1000, "/9001/4007/1000/77/" stops before
    // 77.
    if (id == rootFileId) return true;
  }
  // The ids read so far stay in the vector.
  return false;
}

std::string pathSegment(int64_t id) { return "/" + std::to_string(id) + "/"; }

}  // namespace tarvo
