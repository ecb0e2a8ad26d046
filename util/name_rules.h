// Rules on file names: which are excluded from synchronisation and which may
// be locked on the server while open.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

// True when `name` ends with `suffix` at its first occurrence: a name in which
// the suffix also occurs earlier (a.rvt.rvt) does not count. Byte-wise.
bool nameEndsWith(const std::string& name, const std::string& suffix);

// True when one of the excluded extensions (without the dot; the settings'
// extRuledOut) ends the name, or it is an office owner file ("~$...").
// Prints a line when an extension matched.
bool isRuledOut(const std::string& name, const std::vector<std::string>& excludedExtensions);

// False for the file types whose applications manage their own locks.
bool isLockableType(const std::string& name);

}  // namespace tarvo
