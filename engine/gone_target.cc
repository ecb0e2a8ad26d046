// Uploads and folder creations refused because their cloud folder no longer
// exists: the engine asks the cloud which folders of the chain are gone and
// makes the topmost of them again, with everything the disk holds in it.
// Reached when no listing told of the removal: the folder went to the trash
// with a folder above it (this side's deletion of a folder the cloud had just
// moved it into, or the other device's). Who removed it is not known here, so
// nothing of it is taken for deleted: all of it goes up again.
#include <stdio.h>

#include "engine/storage_handler.h"
#include "store/file_info.h"
#include "store/local_db.h"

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
    FileInfo parent = _rootInfo;
    bool known = true;
    for (int64_t id = folderId; id != _rootInfo.fileId;) {
      FileInfo folder;
      if (!_dbTask->getLiveFileByFileId(_syncId, id, &folder) || folder.type == TYPE_FILE) {
        known = false;  // settled meanwhile: the listing told of it
        break;
      }
      runRound(id);
      if (_bQuit) return;
      int code = _roundCode.load();
      if (code == 0) {  // there: its listing merged what it holds
        parent = folder;
        break;
      }
      if (code != kFolderNotFound) {
        _goneTargets.insert(folderId);  // asked again in the next pass
        known = false;
        break;
      }
      topGone = folder;
      id = folder.parentId;
    }
    if (known && topGone.id >= 0) remakeGoneFolder(topGone, parent);
  }
}

void StorageHandler::remakeGoneFolder(const FileInfo& gone, const FileInfo& parent) {
  std::string absPath = absolutePath(gone.path);
  if (!(parent.actions & ACT_MKDIR)) {
    printf("%s is not in the cloud any more, and may not be made again there\n", absPath.c_str());
    return;
  }
  printf("%s is not in the cloud any more: it is made again with all it holds here\n", absPath.c_str());
  _dbTask->beginT();
  // The cloud items are gone already, and were counted as synced.
  _dbTask->forgetTree(_syncId, gone.path);
  int32_t counter = 0;
  parseFolder(*_dbTask, absPath, 0, parent, parent.fileId, &counter);
  if (_dbTask->endT() != 0) rescanAfterRollback("remade folder", gone.path);
}

}  // namespace tarvo
