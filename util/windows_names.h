// The names Windows cannot hold, whatever the cloud allows: what a sync
// folder on Windows must refuse instead of writing. Portable code, so that
// the rules are tested on every system; the Windows side of the file-system
// layer applies them (nameFitsFileSystem, namesCollide).
#pragma once

#include <string>

namespace tarvo {

// False for a name Windows refuses or changes: a reserved device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, alone or before an extension, in any case),
// a name ending in a dot or a space, a name with a control character or one
// of <>:"/\|?*, or a name longer than 255 UTF-16 units. UTF-8 in.
bool windowsCanHoldName(const std::string& name);

// True when two different names are one on a case-insensitive volume: equal
// but for the case of their letters (ASCII, Latin-1, Greek and Cyrillic
// letters are folded; other scripts compare as they are).
bool sameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace tarvo
