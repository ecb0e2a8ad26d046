// Whether the sync folder on disk is still the one this handler keeps in
// step. A removable drive that is not mounted leaves an empty mount point in
// its place, a moved folder leaves nothing: taking either for the folder
// would turn every item into a deletion. While the folder is not in place
// the handler deletes nothing on either side and writes nothing to disk.
#include <stdio.h>

#include "util/config.h"
#include "engine/storage_handler.h"
#include "util/fs.h"
#include "util/notify_channel.h"

namespace tarvo {

bool StorageHandler::syncFolderInPlace(LocalDB& db) {
  // Before the first listing the folder has no record, hence no marker.
  FileInfo root;
  if (!db.getFileByFileId(_syncId, _rootInfo.fileId, &root)) return true;
  // The sync folder may be a link the user made: the listing follows it.
  Dir* listing = openDir(_localPath);
  bool readable = listing != nullptr;
  if (listing) closeDir(listing);
  FileInfo marked;
  if (readable && db.getFileByAbsPath(_localPath, &marked) && marked.id == root.id) {
    if (_folderMissingTold.exchange(false)) printf("the sync folder %s is back\n", _localPath.c_str());
    return true;
  }
  // Nothing synced yet besides the root (a folder the host has just added):
  // the folder is taken for the sync folder and gets its marker, written by
  // the task thread only.
  if (readable && !db.hasRowsBesides(_syncId, root.id)) {
    if (&db == _dbTask.get()) db.resetHiddenFile(_localPath, root);
    return true;
  }
  printf("the sync folder %s is missing, unreadable or not the one synced before: nothing is "
         "deleted or written until it is back\n",
         _localPath.c_str());
  if (!_folderMissingTold.exchange(true)) {
    std::string text =
        _localPath + config::userText(": 同步文件夹不见了、无法读取，或已不是原来的文件夹。在它恢复之前，同步暂停，不会删除任何文件。",
                                      ": The sync folder is missing, cannot be read, or is not the folder "
                                      "synced before. Syncing waits until it is back; nothing is deleted.");
    NotifyChannel::instance()->alert(text, "folderMissing", _syncId);
  }
  return false;
}

}  // namespace tarvo
