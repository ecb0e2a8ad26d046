// Uploads refused because their cloud folder no longer exists: the engine
// asks the cloud which folders of the chain are gone, and makes the topmost
// of them again from what the disk holds, as it does for a cloud removal the
// listing tells of. Reached when the removal was never listed (the folder
// was trashed with a folder above it that this side deleted meanwhile).
#include <stdio.h>

#include "engine/storage_handler.h"

namespace tarvo {

namespace {

// A folder listing's answer for a folder that is not there (or trashed).
constexpr int kFolderNotFound = 404;

}  // namespace

void StorageHandler::uploadTargetGone(const FileInfo& record) {
  printf("%s: its cloud folder %lld is not there any more, the cloud is asked\n", record.path.c_str(),
         static_cast<long long>(record.parentId));
  _goneTargets.insert(record.parentId);
}

void StorageHandler::remakeGoneFolders() {
  std::set<int64_t> targets;
  targets.swap(_goneTargets);
  for (int64_t folderId : targets) {
    if (_bQuit) return;
    FileInfo topGone;
    bool known = true;
    FileInfo folder;
    for (int64_t id = folderId; id != _rootInfo.fileId && _dbTask->getLiveFileByFileId(_syncId, id, &folder) &&
                                folder.type != TYPE_FILE;
         id = folder.parentId) {
      runRound(id);
      if (_bQuit) return;
      int code = _roundCode.load();
      if (code == 0) break;  // there: its listing merged what it holds
      if (code != kFolderNotFound) {
        known = false;
        break;
      }
      topGone = folder;
    }
    if (!known) {
      _goneTargets.insert(folderId);  // asked again in the next pass
      continue;
    }
    if (topGone.id < 0) continue;
    printf("%s is not in the cloud any more: it is made again with what it holds here\n",
           absolutePath(topGone.path).c_str());
    _dbTask->beginT();
    if (!keepFolderChanges(topGone, false) && moveToTrash(topGone)) {
      FileInfo records = topGone;
      records.fileId = -1;
      _dbTask->removeFile(_syncId, records);
    }
    _dbTask->endT();
  }
}

}  // namespace tarvo
