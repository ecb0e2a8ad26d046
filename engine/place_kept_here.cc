// A cloud rename or move that this side cannot follow on disk, because the
// folder the cloud put the item in is not here: the user has just removed it
// (the watcher's report still to come) or it is still to be made. The item
// stays where the user has it, and that place goes back to the cloud as a
// local rename or move would: the item keeps its id and versions, nothing is
// copied, and a folder the user removed is not made again for it.
#include <stdio.h>

#include "engine/storage_handler.h"
#include "store/file_info.h"
#include "store/local_db.h"
#include "util/config.h"
#include "util/fs.h"
#include "util/notify_channel.h"

namespace tarvo {

bool StorageHandler::keepPlaceHere(const FileInfo& item, FileInfo* local) {
  // A pending download or removal says the disk is not what the record holds.
  if (local->l_status != L_SYNCED && local->l_status != L_LOCAL_MODIFIED) return false;
  PathStatus st;
  if (statPath(absolutePath(local->path), &st) != 0) return false;
  if (statPath(absolutePath(parentPathSlash(item.path)), &st) == 0 && isFolder(st)) return false;
  if (local->l_status == L_LOCAL_MODIFIED) {
    // As with a local move of an edited file: the place goes up first, the
    // content after it.
    _dbTask->setLocalState(_syncId, local->id, kUnsyncedMTime, local->currentVersionSize, "");
    lookAgainLater(local->path);
  }
  bool renamed = local->fileName != item.fileName;
  if (renamed) {
    // The rename is made in the cloud folder the item is in now; the move to
    // the folder of its path follows once it is sent (moveAfterRename).
    local->parentId = item.parentId;
    _dbTask->adjustParent(_syncId, local->path, item.parentId);
  }
  local->l_status = renamed ? L_LOCAL_RENAMED : L_LOCAL_MOVED;
  _dbTask->setStatusById(_syncId, local->id, local->l_status);
  // What the rest of this listing puts in a folder kept so goes below it here.
  _pathsNotInCloud = true;
  std::string absPath = absolutePath(local->path);
  printf("%s: the cloud put it where this side has no folder (%s); it stays here and goes back "
         "there in the cloud\n",
         absPath.c_str(), item.path.c_str());
  NotifyChannel::instance()->alert(
      absPath + config::userText("：另一台设备把它移到了本机已删除的文件夹中；它留在本机原处，云端也移回这里。",
                                 ": moved in the cloud into a folder that is no longer on this "
                                 "computer; it stays where it is here and goes back there in the cloud."),
      "conflict", _syncId);
  wakeIfImmediate();
  return true;
}

void StorageHandler::placeGoneInCloud(const FileInfo& sent) {
  FileInfo now;
  PathStatus st;
  if (!_dbTask->getFileById(sent.id, &now) || statPath(absolutePath(now.path), &st) != 0) {
    _dbTask->removeFile(_syncId, sent);
    return;
  }
  // The cloud removed the item (with a folder above it, say) while its rename
  // or move was on its way. What the user has here is not removed here: it
  // is recorded anew by the next scan and goes up as new items.
  printf("%s is gone in the cloud while its rename or move was on its way; it goes up again\n",
         now.path.c_str());
  _dbTask->forgetTree(_syncId, now.path);
  requestFullScan();
}

}  // namespace tarvo
