// The order of a folder's move against the renames and moves above it.
#include <stdio.h>

#include "engine/storage_handler.h"
#include "util/fs.h"

namespace tarvo {

// Until a folder above it here has its own rename or move in the cloud, the
// folder's target may still lie inside the folder there (mv A/B C; mv A C/A):
// the cloud refuses a move into the folder's own subtree, for good. The
// topmost pending one always goes, so the wait ends.
bool StorageHandler::waitsForMoveAbove(const FileInfo& f) {
  if (!f.isFolder()) return false;
  for (std::string path = parentPathSlash(f.path); path.find('/') != std::string::npos;
       path = parentPathSlash(path)) {
    bool pending = false;
    _dbTask->getFilesByPath(_syncId, path, [&](const FileInfo& r) {
      if (r.r_status == R_LIVE && r.isFolder() &&
          (r.l_status == L_LOCAL_RENAMED || r.l_status == L_LOCAL_MOVED))
        pending = true;
    });
    if (pending) {
      printf("the move of %s waits for that of %s\n", f.path.c_str(), path.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace tarvo
