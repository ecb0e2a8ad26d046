// Applying one item of a change listing to the local side: placing its cloud
// path locally, renames and moves on disk, the trash, new folders, files to
// download, locks and rights.
#include <errno.h>
#include <stdio.h>

#include "util/config.h"
#include "engine/server_path.h"
#include "engine/storage_handler.h"
#include "store/settings.h"
#include "transfer/http_downloader.h"
#include "util/fs.h"
#include "util/name_rules.h"
#include "util/notify_channel.h"

namespace tarvo {

namespace {

bool exists(const std::string& path) {
  PathStatus st;
  return statPath(path, &st) == 0;
}

bool isFolderAt(const std::string& path) {
  PathStatus st;
  return statPath(path, &st) == 0 && isFolder(st);
}

}  // namespace

bool StorageHandler::linkFreePath(const std::string& relPath) const {
  // The kernel follows a link met on the way: a local link inside the sync
  // folder must not lead a cloud item out of it. The sync folder itself may
  // be a link the user made.
  for (std::string at = relPath; at.find('/') != at.rfind('/'); at = parentPathSlash(at)) {
    PathStatus st;
    if (statPath(absolutePath(at), &st) == 0 && st.symbolicLink) {
      printf("refused %s: %s is a link\n", relPath.c_str(), at.c_str());
      return false;
    }
  }
  return true;
}

Placement StorageHandler::parsePath(FileInfo* item) {
  bool isRoot = item->fileId == _rootInfo.fileId;
  if (!isRoot && !isPlaceableName(item->fileName)) {
    printf("refused the cloud name of %lld: it can not be a local name\n",
           static_cast<long long>(item->fileId));
    return Placement::kNameRefused;
  }
  printf("BEFORE TOKENIZE:%s\n", item->path.c_str());
  std::vector<int64_t> ids;
  if (!serverPathIds(item->path, item->fileId, _rootInfo.fileId, &ids)) {
    printf("refused the cloud path %s: it does not lead to the sync folder\n", item->path.c_str());
    return Placement::kNotHere;
  }
  // Only folders can be on another item's way: a file's name is not kept.
  if (item->isFolder()) _nameCache[item->fileId] = item->fileName;
  // The cloud root stands for the sync folder itself, whatever either is
  // called: a cloud name there would place the whole tree beside it.
  std::string local = relativePath(_localPath);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    printf(" %lld", static_cast<long long>(*it));
    if (*it == _rootInfo.fileId) continue;
    auto cached = _nameCache.find(*it);
    std::string name;
    if (*it == item->fileId) {
      name = item->fileName;
    } else if (cached != _nameCache.end()) {
      name = cached->second;
    } else if (_notSyncedIds.count(*it)) {
      printf("\n%lld is not synchronized, nor is anything in it\n", static_cast<long long>(*it));
      return Placement::kBelowRefused;
    } else {
      FileInfo known;
      if (!_dbTask->getLiveFileByFileId(_syncId, *it, &known)) {
        printf("\nthe parent %lld is not known yet\n", static_cast<long long>(*it));
        return Placement::kParentUnknown;
      }
      name = known.fileName;
      _nameCache[*it] = name;
    }
    // Every component is checked, wherever its name came from.
    if (!isPlaceableName(name)) {
      printf("\nrefused the name of %lld on the way to %s\n", static_cast<long long>(*it),
             item->path.c_str());
      return Placement::kNameRefused;
    }
    local += "/" + name;
  }
  printf("\nparsePath:%s\n", local.c_str());
  item->path = local;
  return Placement::kPlaced;
}

std::string StorageHandler::tempPath(const FileInfo& record) const {
  return downloadTempPath(absolutePath(record.path), record.currentVersion);
}

std::string StorageHandler::trashEntry(int64_t fileId) const {
  return joinPath(_trashDir, std::to_string(fileId));
}

bool StorageHandler::putInTrash(const std::string& absPath, int64_t fileId) {
  std::string target = trashEntry(fileId);
  // An older entry of the same item stays where a restore looks for it.
  for (int n = 1; exists(target); ++n) target = trashEntry(fileId) + "." + std::to_string(n);
  // The trash may lie on another file system: then the item is copied and
  // removed, and whatever could not be removed stays with its records.
  if (moveOutOf(_localPath, absPath, target) == 0) return true;
  printf("could not move %s into the trash (error %d); it stays where it is\n", absPath.c_str(),
         errno);
  // The cloud has removed it, the folder still holds it: the user decides.
  NotifyChannel::instance()->alert(
      absPath + config::userText(": 云端已删除该项目，但无法移入回收站，它仍留在同步文件夹中。",
                                 ": removed in the cloud, but it could not be moved into the trash; "
                                 "it stays in the sync folder."),
      "", _syncId);
  return false;
}

bool StorageHandler::moveToTrash(const FileInfo& record) {
  std::string absPath = absolutePath(record.path);
  if (absPath == _localPath) {
    printf("refused to move the sync folder itself into the trash\n");
    return false;
  }
  if (!exists(absPath)) return true;
  return putInTrash(absPath, record.fileId);
}

void StorageHandler::restoreFromTrash(const FileInfo& record) {
  std::string absPath = absolutePath(record.path);
  std::string entry = trashEntry(record.fileId);
  if (!exists(entry)) {
    _dbTask->setStatusForTree(_syncId, record, L_TO_DOWNLOAD);
    return;
  }
  if (moveInto(_localPath, entry, absPath) != 0)
    printf("could not restore %s from the trash (error %d)\n", absPath.c_str(), errno);
}

bool StorageHandler::renameLocal(const FileInfo& local, const FileInfo& item) {
  if (renameBelow(_localPath, absolutePath(local.path), absolutePath(item.path)) == 0) return true;
  if (errno == ELOOP) printf("refused to rename %s: a link stands on the way\n", local.path.c_str());
  return false;
}

bool StorageHandler::createLocalFolder(const std::string& absPath, const FileInfo& record) {
  // The sync folder itself is the user's choice and may be a link; anything
  // below it is made through no link.
  bool isRoot = absPath == _localPath;
  int made = 0;
  bool madeNow = false;
  if (!isRoot && !linkFreeBelow(_localPath, absPath)) {
    made = -1;
  } else {
    if (!isRoot) keepFileInFolderWay(record);
    if (!exists(absPath)) {
      made = isRoot ? createFolder(toLongPath(absPath)) : createFolderBelow(_localPath, absPath);
      madeNow = made == 0;
    } else if (!isFolderAt(absPath)) {
      // Neither a file nor a folder (a pipe, a device): it stays, the folder waits.
      made = -1;
      errno = EEXIST;
    }
  }
  if (made != 0 && errno == ELOOP) {
    printf("refused to create %s: a link stands on the way\n", absPath.c_str());
    return false;
  }
  if (made != 0) {
    folderNotCreated(absPath, record, errno);
    return false;
  }
  _foldersNotCreated.erase(record.fileId);
  // Made only now (after earlier attempts failed, or its view right came
  // back): what the records hold below it was never put on disk here.
  if (madeNow && !isRoot) _dbTask->markTreeToFetch(_syncId, record);
  if (_dbTask->resetHiddenFile(absPath, record)) _dbTask->setStatusByFileId(_syncId, record.fileId, L_SYNCED);
  return true;
}

void StorageHandler::keepFileInFolderWay(const FileInfo& record) {
  PathStatus st;
  if (statPath(absolutePath(record.path), &st) != 0 || !isRegularFile(st)) return;
  // The user's file, recorded by a scan as a new item or not at all: a local
  // change that goes aside as a copy, so the cloud folder can take the name.
  FileInfo pending;
  _dbTask->getFilesByPath(_syncId, record.path, [&](const FileInfo& r) {
    if (r.fileId == -1 && r.type == TYPE_FILE && r.r_status == R_LIVE) pending = r;
  });
  keepAsConflictCopy(*_dbTask, record.path, record.parentId, pending.found() ? &pending : nullptr);
}

void StorageHandler::folderNotCreated(const std::string& absPath, const FileInfo& record, int error) {
  printf("could not create the folder %s (error %d: %s); it is tried again on the next pass\n",
         absPath.c_str(), error, errorText(error).c_str());
  if (!isPassingWriteFailure(error)) {
    std::string text =
        absPath +
        config::userText(
            ":创建文件夹失败！这是一个未知错误，为了确保数据安全，同步程序将退出。请检查一下文件系统是否被锁住？或者系统空间不足？这些因素都有可能造成这个意外结果。",
            ":Failed to create this folder locally for unknown reason.Is the file system is "
            "locked? Is the disk space not enough?Please check it.");
    NotifyChannel::instance()->alert(text, "exit", _syncId);
    return;
  }
  // The record stays to be fetched: the next pass tries again, and the host
  // hears of it once until the folder is made.
  if (!_foldersNotCreated.insert(record.fileId).second) return;
  std::string cause = errorText(error);
  NotifyChannel::instance()->alert(
      absPath + (config::languageType == 1
                     ? ": this folder could not be created on this computer (" + cause +
                           "); it and what it holds are not synchronized until it can be."
                     : "：无法在本机创建该文件夹（" + cause + "），在能够创建之前，它和其中的内容都不会同步。"),
      "notSynced", _syncId);
}

void StorageHandler::restoreItem(const FileInfo& item, const FileInfo& local) {
  printf("a file/folder has been restored...\n");
  if (local.path != item.path) _dbTask->renamePath(_syncId, local.path, item.path);
  _dbTask->updateFileInfo(_syncId, item);
  restoreFromTrash(item);
}

void StorageHandler::keepFileRemovedHere(const FileInfo& item) {
  std::string absPath = absolutePath(item.path);
  printf("%s was deleted here while the cloud got a newer version; it comes back\n", absPath.c_str());
  _dbTask->updateFileInfo(_syncId, item);
  tellRemovalGaveWay(absPath);
}

void StorageHandler::tellRemovalGaveWay(const std::string& absPath) {
  NotifyChannel::instance()->alert(
      absPath + config::userText("：本地删除后，云端又有了新版本；删除未同步，新版本已恢复到本机。",
                                 " was deleted here while it was changed in the cloud; the deletion "
                                 "is not synchronized and the cloud's version comes back."),
      "conflict", _syncId);
}

void StorageHandler::placeBelowLocalParent(FileInfo* item) {
  FileInfo parent;
  if (!_pathsNotInCloud || item->parentId == _rootInfo.fileId ||
      !_dbTask->getLiveFileByFileId(_syncId, item->parentId, &parent) || parent.type == TYPE_FILE)
    return;
  std::string there = parent.path + "/" + item->fileName;
  if (there == item->path) return;
  printf("%s is placed below its folder's local path: %s\n", item->path.c_str(), there.c_str());
  item->path = there;
}

Placement StorageHandler::applyRemoteItem(FileInfo item, bool inMiddle) {
  std::string serverPath = item.path;
  withdrawRemovalAbove(item);
  Placement placement = parsePath(&item);
  if (placement != Placement::kPlaced) return placement;
  placeBelowLocalParent(&item);
  if (!linkFreePath(item.path)) return placement;
  FileInfo local;
  if (!_dbTask->getFileByFileId(_syncId, item.fileId, &local)) {
    // The cloud holds one item per name: the holder's rename, move or
    // removal is still to come. Taken over now, the local item would belong
    // to both, and the holder's change would take the newcomer with it.
    FileInfo holder;
    if (item.r_status == R_LIVE && pathHeldByOther(item, &holder)) {
      printf("%s is still %lld's; %lld waits for its change\n", item.path.c_str(),
             static_cast<long long>(holder.fileId), static_cast<long long>(item.fileId));
      _nameCache.erase(item.fileId);  // what lies below it waits as well
      return Placement::kPathHeld;
    }
    if (item.r_status == R_LIVE && caseTwinOf(item, &holder)) {
      printf("%s and %lld's %s are one name here: %lld is not synchronized\n", item.path.c_str(),
             static_cast<long long>(holder.fileId), holder.fileName.c_str(),
             static_cast<long long>(item.fileId));
      _nameCache.erase(item.fileId);
      return Placement::kNameRefused;
    }
    applyNewItem(item, serverPath);
    return placement;
  }
  if (linkFreePath(local.path)) applyKnownItem(item, local, inMiddle);
  return placement;
}

void StorageHandler::applyKnownItem(FileInfo& item, const FileInfo& recorded, bool inMiddle) {
  FileInfo local = recorded;  // follows what this pass records
  if (holdCloudRemoval(item, local)) return;
  item.id = local.id;
  // Cloud state.
  bool trashed = true;
  std::vector<int64_t> movedIn;
  if (local.r_status != item.r_status) {
    if (local.r_status == R_LIVE) {
      printf("a file/folder has been removed...\n");
      // Items moved in here whose moves are still to go keep their records.
      if (local.type != TYPE_FILE) movedIn = _dbTask->idsOfMovedInItems(_syncId, local.path);
      // A local change outlives the cloud's removal: a file's as a copy, a
      // folder's with the folder (which then has settled its records).
      // Records go only with the item: one left in place keeps them, and
      // the next complete listing tries the trash again.
      if (local.type == TYPE_FILE) trashed = keepLocalChange(local) && moveToTrash(item);
      else if (keepFolderChanges(local, false)) return;
      else trashed = moveToTrash(item);
      if (trashed) {
        FileInfo gone = item;
        gone.fileId = -1;
        _dbTask->removeFile(_syncId, gone, movedIn);
      }
    } else if (item.r_status == R_LIVE && local.l_status != L_LOCAL_DELETED) {
      restoreItem(item, local);
    }
    if (item.r_status == R_PURGED && trashed) {
      FileInfo gone = local;
      gone.fileId = -1;
      _dbTask->removeFile(_syncId, gone, movedIn);
    }
  }
  // Path.
  if (local.path != item.path) {
    bool sameName = local.fileName == item.fileName;
    bool keep = (!sameName && local.l_status == L_LOCAL_RENAMED) ||
                (sameName && local.l_status == L_LOCAL_MOVED) ||
                (sameName && local.parentId == item.parentId);
    if (!keep) {
      printf("the file path has been changed, %s--->%s\n", local.path.c_str(), item.path.c_str());
      // An item that is not on disk yet (a file still to download) only
      // changes its record, or it would come down under its old name.
      bool notOnDisk = !exists(absolutePath(local.path)) && !exists(absolutePath(item.path));
      UnreportedChange unreported = unreportedChange(local);
      if (notOnDisk || renameLocal(local, item)) {
        _dbTask->renamePath(_syncId, local.path, item.path);
        _dbTask->updateFileInfo(_syncId, item);
        // The steps below look at the file where it now is: at the old path
        // an edit still to go up would read as gone, and the version step
        // would fetch the cloud's content over it.
        local.path = item.path;
        local.fileName = item.fileName;
        local.parentId = item.parentId;
        keepUnreportedChange(unreported, item, &local);
        // What was made or changed in the folder and not reported yet is
        // reported under the old path, where nothing stands now: the
        // folder's content on disk is compared with its records instead.
        if (local.type != TYPE_FILE && !notOnDisk) lookAgainLater(item.path);
      } else {
        // The record keeps the path the item still has; left so, it would
        // say synced where the cloud has the item elsewhere.
        keepPlaceHere(item, &local);
      }
    }
  }
  // Version.
  if (local.currentVersion != item.currentVersion) {
    std::string temp = tempPath(local);
    if (exists(temp)) {
      printf("there are undeleted temp file:%s, now we need to delete it...\n", temp.c_str());
      if (removeFileBelow(_localPath, temp) != 0)
        printf("FAILED AGAIN to delete the temp file, and the error code is:%d\n", errno);
    }
    // A pending local rename or move would be lost by switching the record to
    // download; sending it touches the item, so the cloud lists it again
    // with this version once the record is settled. A download-only folder
    // never sends it, so there the download goes ahead.
    bool renamePending = (local.l_status == L_LOCAL_RENAMED || local.l_status == L_LOCAL_MOVED) &&
                         _syncType != 2;
    // A removal here still to be sent would put a version this side never
    // had in the trash: the removal gives way and the file comes down again.
    if (local.l_status == L_LOCAL_DELETED && local.type == TYPE_FILE && item.r_status == R_LIVE &&
        item.currentVersion > local.currentVersion)
      keepFileRemovedHere(item);
    // A local new version still to go up would be sent over the cloud's
    // newer one, leaving that only in the file's history: the local edit is
    // kept as a conflict copy (a new item, sent up as such) and the cloud's
    // version comes down. A copy that cannot be made leaves the edit to go up.
    // An edit whose upload was given up is one still to go up, while its file is there.
    bool editPending = local.l_status == L_LOCAL_MODIFIED ||
                       (local.l_status == L_UPLOAD_GIVEN_UP && exists(absolutePath(local.path)));
    if (editPending && item.currentVersion > local.currentVersion && !renamePending &&
        keepLocalChange(local, item.digest))
      editPending = false;
    if (!editPending && !renamePending) {
      printf("the currentVersion has been changed...\n");
      _dbTask->updateFileVersion(_syncId, item);
    }
  }
  // Lock.
  if (local.lockUser != item.lockUser) {
    printf("the file has been locked by %lld--%s\n", static_cast<long long>(item.lockUser),
           item.lockUserName.c_str());
    printf("===================================FILE LOCKED BY %lld %s================================================",
           static_cast<long long>(item.lockUser), item.lockUserName.c_str());
    _dbTask->updateLock(_syncId, item);
    std::string absPath = absolutePath(local.path);
    notifyShell(absPath, local.isFolder());
    if (isLockableType(local.fileName)) setReadOnlyBelow(_localPath, absPath, item.lockUser > 0);
  }
  if (local.actions != item.actions) applyRights(item, local, inMiddle);
}

void StorageHandler::applyRights(const FileInfo& item, const FileInfo& local, bool inMiddle) {
  printf("%s----------------actionLocal:%d, actionRemote:%d, inMiddle:%d, mark:%d\n",
         local.path.c_str(), local.actions, item.actions, inMiddle ? 1 : 0, local.mark);
  if (!inMiddle && local.mark == 1) {
    itemsInNeed.insert(item.fileId);
    const int32_t writeRights = ACT_MKDIR | ACT_UPLOAD | ACT_DELETE;
    if ((item.actions & writeRights & ~local.actions) != 0) {
      printf("WE NEED TO re-PARSE THE SYNC-FOLDER");
      _bNeedReparse = true;
    }
  }
  FileInfo updated = local;
  updated.actions = item.actions;
  _dbTask->updateActions(_syncId, updated);
  if (local.type == TYPE_FILE) {
    bool had = (local.actions & ACT_DOWNLOAD) != 0;
    bool has = (item.actions & ACT_DOWNLOAD) != 0;
    if (had && !has) {
      printf("1:---------------------------------------------------------------------\n");
      _dbTask->setStatusById(_syncId, local.id, L_NOT_PERMITTED);
      // A local change goes up again as a copy, a new file of the folder.
      if (keepLocalChange(local)) moveToTrash(local);
    } else if (!had && has) {
      _dbTask->setStatusById(_syncId, local.id, L_TO_DOWNLOAD);
    }
    return;
  }
  bool had = (local.actions & ACT_VIEW) != 0;
  bool has = (item.actions & ACT_VIEW) != 0;
  if (had && !has) {
    itemsInNeed.clear();
    // Sorted while the records still say what was synced.
    bool kept = keepFolderChanges(local, true);
    _dbTask->setStatusForTree(_syncId, local, L_NOT_PERMITTED);
    _dbTask->clearActionsForTree(_syncId, item);
    if (!kept) moveToTrash(item);
  } else if (!had && has) {
    createLocalFolder(absolutePath(local.path), item);
  }
}

bool StorageHandler::caseTwinOf(const FileInfo& item, FileInfo* twin) {
  if (kCaseSensitiveNames) return false;  // no name can meet another's here
  bool found = false;
  // Whatever record holds the other name (also one only local, or one the
  // cloud removed while the local item stays) holds it on disk.
  _dbTask->listChildren(_syncId, parentPathSlash(item.path), [&](const FileInfo& record) {
    if (found || (record.fileId == item.fileId && record.fileId != -1)) return;
    if (!namesCollide(record.fileName, item.fileName)) return;
    *twin = record;
    found = true;
  });
  return found;
}

bool StorageHandler::pathHeldByOther(const FileInfo& item, FileInfo* holder) {
  bool held = false;
  _dbTask->getFilesByPath(_syncId, item.path, [&](const FileInfo& record) {
    if (held || record.fileId == -1 || record.fileId == item.fileId || record.r_status != R_LIVE ||
        pathNotInCloud(record.l_status))
      return;
    *holder = record;
    held = true;
  });
  return held;
}

void StorageHandler::applyNewItem(FileInfo& item, const std::string& serverPath) {
  if (item.r_status == R_REMOVED || item.r_status == R_PURGED) return;
  std::string absPath = absolutePath(item.path);
  std::string parentAbs = absolutePath(parentPathSlash(item.path));
  bool allowed = item.type == TYPE_FILE ? (item.actions & ACT_DOWNLOAD) != 0
                                        : (item.actions & ACT_VIEW) != 0;
  if (!isFolderAt(parentAbs)) {
    // Recorded as waiting, not as synchronized: a scan would take a synced
    // record missing on disk for a local deletion, and nothing would bring
    // the item down once its folder is back.
    FileInfo stored = item;
    if (allowed) stored.l_status = L_NO_LOCAL_PARENT;
    _dbTask->insertFile(_syncId, stored);
    return;
  }
  bool settled = false;
  FileInfo pendingFile;
  _dbTask->getFilesByPath(_syncId, item.path, [&](const FileInfo& record) {
    if (record.fileId == -1) {
      if (record.r_status != R_LIVE) return;
      printf("==============%s\n", item.path.c_str());
      if (record.type == TYPE_FILE && item.type == TYPE_FILE) {
        pendingFile = record;  // compared by content below
        return;
      }
      // A new local file where the cloud folder goes: it is kept aside as a
      // copy when the folder is made. A new local folder where the cloud
      // file goes is never that file: the download moves it aside.
      if (record.type == TYPE_FILE || item.type == TYPE_FILE) return;
      FileInfo uploaded = record;
      uploaded.fileId = item.fileId;
      uploaded.parentId = item.parentId;
      uploaded.fileType = item.fileType;
      _dbTask->markUploaded(_syncId, uploaded);
      settled = true;
    } else if (record.r_status == R_REMOVED) {
      printf("SITUATION 1===================================================\n");
      FileInfo gone = record;
      gone.fileId = -1;
      _dbTask->removeFile(_syncId, gone);
    } else {
      printf("SITUATION 2===================================================\n");
    }
  });
  if (settled) return;
  printf("insertFile: %s, %lld----%lld\n", item.path.c_str(), static_cast<long long>(item.ctime),
         static_cast<long long>(_sequence));
  if (item.type != TYPE_FILE) {
    if (exists(absPath)) _bNeedReparse = true;
    printf("a folder has been created...\n");
    if (item.r_status != R_LIVE) return;
    bool visible = (item.actions & ACT_VIEW) != 0;
    if (!visible) item.l_status = L_SYNCED;
    _dbTask->insertFileAndMark(_syncId, absPath, &item);
    if (visible) createLocalFolder(absPath, item);
    if (item.ctime < _sequence) {
      for (int64_t folder : itemsInNeed) {
        if (serverPath.find(pathSegment(folder)) != std::string::npos) {
          printf("%lld is in %s\n", static_cast<long long>(folder), serverPath.c_str());
          return;
        }
      }
      printf("itemsInNeed---%lld\n", static_cast<long long>(item.fileId));
      itemsInNeed.insert(item.fileId);
    }
    return;
  }
  if (item.r_status != R_LIVE) return;
  if ((pendingFile.found() || exists(absPath)) &&
      meetLocalFile(item, pendingFile.found() ? &pendingFile : nullptr))
    return;
  if (isRuledOut(item.fileName, currentSettings().extRuledOut)) item.l_status = L_EXCLUDED_DOWN;
  printf("a file has been created...\n");
  _dbTask->insertFileAndMark(_syncId, absPath, &item);
}

}  // namespace tarvo
