// Removals made here that meet cloud content this side does not have yet.
//
// A removal reported or held before the merge took a new version: the record
// waits for that version now, and it comes down instead of going to the
// trash.
//
// The last look at the cloud before a removal made here is sent. The
// deletion route takes no condition: whatever the cloud holds below the item
// when the request arrives goes to the trash with it. So the merge takes the
// cloud's news first, and its rules (a newer version of a file, an item put
// or moved into a folder) take the removal back where the cloud holds more
// than this side knew. What remains open is the request's own way to the
// server after the listing's answer.
#include <stdio.h>

#include "engine/storage_handler.h"

namespace tarvo {

bool StorageHandler::removalGivesWay(const FileInfo& record) {
  if (!keepsMissingItem(record.l_status)) return false;
  // A version this side never had is fetched, not trashed.
  if (record.type == TYPE_FILE &&
      (record.l_status == L_TO_DOWNLOAD || record.l_status == L_REPLACE_PENDING))
    tellRemovalGaveWay(absolutePath(record.path));
  return true;
}

bool StorageHandler::removalStillDue(const FileInfo& sent) {
  // A folder that does not take the cloud's changes never hears of them.
  if (_syncType == 1 || _syncType == 3) return true;
  // A folder not in place would take its whole content for removed.
  if (!syncFolderInPlace(*_dbTask)) return false;
  if (!pollingPass()) {
    printf("the cloud did not answer before the removal of %s; it waits\n", sent.path.c_str());
    return false;
  }
  FileInfo now;
  if (!_dbTask->getFileById(sent.id, &now)) return true;
  if (now.l_status == L_LOCAL_DELETED) return true;
  printf("the removal of %s gave way to the cloud's news\n", sent.path.c_str());
  return false;
}

}  // namespace tarvo
