// Folders the cloud removed that stay here for the user's hidden items: once
// those are gone, nothing holds the folder back from the cloud's removal.
#include <errno.h>
#include <stdio.h>

#include <vector>

#include "engine/storage_handler.h"
#include "store/local_db.h"
#include "util/config.h"
#include "util/fs.h"

namespace tarvo {

namespace {

// Whether the folder holds anything besides its own marker.
bool holdsMoreThanMarker(const std::string& absPath) {
  Dir* dir = openDir(absPath);
  if (!dir) return !isMissingError(errno);  // unreadable: assume it holds something
  bool more = false;
  while (const DirEntry* entry = readDir(dir)) {
    if (entry->name.empty() || entry->name == "." || entry->name == ".." ||
        entry->name == config::hiddenFileName)
      continue;
    more = true;
    break;
  }
  closeDir(dir);
  return more;
}

}  // namespace

// REQUIRES: the task thread.
void StorageHandler::releaseKeptFolders() {
  std::vector<FileInfo> kept;
  _dbTask->listKeptForHidden(_syncId, [&](const FileInfo& r) { kept.push_back(r); });
  for (const FileInfo& folder : kept) {
    std::string absPath = absolutePath(folder.path);
    PathStatus st;
    if (statPath(absPath, &st) == 0) {
      if (!isFolder(st) || holdsMoreThanMarker(absPath)) continue;
      std::string marker = joinPath(absPath, config::hiddenFileName);
      if (removeFileBelow(_localPath, marker) != 0 && !isMissingError(errno)) continue;
      if (removeEmptyFolderBelow(_localPath, absPath) != 0) {
        // Something came in meanwhile: the folder stays, found by its marker.
        _dbTask->resetHiddenFile(absPath, folder);
        continue;
      }
      printf("%s holds nothing of the user's any more; it goes as the cloud removed it\n",
             absPath.c_str());
    } else if (!isMissingError(errno)) {
      continue;
    }
    _dbTask->removeFile(_syncId, folder);
  }
}

}  // namespace tarvo
