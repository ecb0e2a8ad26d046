// The platform's part of the shell notices of fs.h: what the file manager is
// told. Used by fs.cc only.
#pragma once

#include <string>

namespace tarvo {

// `event` is a shell change event (0x1000: a folder's content changed,
// 0x2000: an item changed) for the item at the absolute path.
void shellChanged(const std::string& path, long event);
// Every open folder window shows its folder anew.
void shellRefreshAll();

}  // namespace tarvo
