// Feeds arbitrary bytes through the checks on names and paths that come from
// the cloud: whether a name can be a local path component, the id chain of a
// cloud path, and the exclusion and lock rules by name.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/server_path.h"
#include "store/settings.h"
#include "util/name_rules.h"

using namespace tarvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The rules print a line when an extension matched.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (isPlaceableName(bytes)) {
    if (bytes.empty() || bytes == "." || bytes == ".." ||
        bytes.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
      abort();
  }
  isRuledOut(bytes, currentSettings().extRuledOut);
  isLockableType(bytes);
  // The first half as a name, the second as a suffix.
  std::string name = bytes.substr(0, size / 2), suffix = bytes.substr(size / 2);
  if (nameEndsWith(name, suffix) && (suffix.size() > name.size() ||
                                     name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0))
    abort();
  // As a cloud path: the chain must start at the item and end at the root.
  std::vector<int64_t> ids;
  if (serverPathIds(bytes, 7, 5, &ids) && (ids.empty() || ids.front() != 7 || ids.back() != 5)) abort();
  if (serverPathIds(bytes, 5, 5, &ids) && ids != std::vector<int64_t>{5}) abort();
  return 0;
}
