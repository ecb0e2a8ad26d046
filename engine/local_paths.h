// Conversion between a sync folder's absolute local paths and the relative
// form stored in its database ("./Root/sub/file.txt").
#pragma once

#include <string>

namespace tarvo {

// The parent of the sync folder's own path: relative paths are built against
// it, so that they start with "./" and the folder's own name.
std::string syncParentDir(const std::string& localPath);

// "." + the part of absPath after parentDir, with '/' separators; a sync
// folder at a file-system root gives ".".
std::string toRelativePath(const std::string& parentDir, const std::string& absPath);

// parentDir + the relative path without its leading '.', with platform
// separators; a relative path of one character or less gives parentDir.
std::string toAbsolutePath(const std::string& parentDir, const std::string& relPath);

// Whether absPath names an item the sync folder at localPath holds: below
// it, with no empty, ".", ".." or hidden (dot-led) component on the way.
bool isVisibleBelow(const std::string& localPath, const std::string& absPath);

}  // namespace tarvo
