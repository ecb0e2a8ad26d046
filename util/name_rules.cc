#include "util/name_rules.h"

#include <stdio.h>

namespace tarvo {

bool nameEndsWith(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  return name.find(suffix) == name.size() - suffix.size();
}

bool isRuledOut(const std::string& name, const std::vector<std::string>& excludedExtensions) {
  for (const std::string& ext : excludedExtensions) {
    if (nameEndsWith(name, "." + ext)) {
      printf("this is a filed ruled out, we ignore it here...\n");
      return true;
    }
  }
  return name.size() > 1 && name[0] == '~' && name[1] == '$';
}

bool isLockableType(const std::string& name) {
  for (const char* ext : {".rvt", ".rte", ".rfa", ".rft", ".slog"})
    if (nameEndsWith(name, ext)) return false;
  return true;
}

}  // namespace tarvo
