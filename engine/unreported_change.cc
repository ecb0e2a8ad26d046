// A cloud rename or move of a synced file meeting a local change the watcher
// has not reported yet. The report comes later and names the old path, where
// no record is any more: read off the disk here, the change is not lost.
#include <stdio.h>

#include "engine/conflict.h"
#include "engine/storage_handler.h"
#include "store/file_info.h"
#include "store/local_db.h"
#include "util/content_snapshot.h"
#include "util/fs.h"
#include "util/notify_channel.h"

namespace tarvo {

UnreportedChange StorageHandler::unreportedChange(const FileInfo& local) {
  if (local.type != TYPE_FILE || local.l_status != L_SYNCED) return UnreportedChange::kNone;
  switch (localStateOf(absolutePath(local.path), syncedStateOf(local))) {
    case LocalState::kMissing: return UnreportedChange::kRemoved;
    case LocalState::kChanged: return UnreportedChange::kEdited;
    case LocalState::kAsSynced: break;
  }
  return UnreportedChange::kNone;
}

void StorageHandler::keepUnreportedChange(UnreportedChange change, const FileInfo& item,
                                          FileInfo* local) {
  std::string absPath = absolutePath(item.path);
  if (change == UnreportedChange::kRemoved) {
    // As with a new cloud version: the deletion gives way and the file comes
    // down under its new path (a changed version is fetched by the version step).
    printf("%s was deleted here while the cloud renamed or moved it; it comes back\n",
           absPath.c_str());
    if (local->currentVersion == item.currentVersion) _dbTask->updateFileVersion(_syncId, item);
    tellRemovalGaveWay(absPath);
    return;
  }
  if (change != UnreportedChange::kEdited) return;
  // The file was moved with its edit: the edit goes up from the new path.
  local->path = item.path;
  local->fileName = item.fileName;
  local->parentId = item.parentId;
  if (!(item.actions & ACT_NEW_VERSION)) {
    NotifyChannel::instance()->reportError(ErrorKind::kCantNewVersion);
    return;
  }
  ContentSnapshot now = readContent(absPath);
  if (!now.digest[0]) return;  // unreadable now: the next scan looks again
  printf("%s was edited here before the cloud renamed or moved it; the edit goes up\n",
         absPath.c_str());
  _dbTask->markModified(_syncId, local->id, now.mTime, now.size, now.digest);
  local->l_status = L_LOCAL_MODIFIED;
}

}  // namespace tarvo
