// Turning pending states into work: the local database check queues one item
// per pending record, and the task thread carries the items out, sending
// folder creations, deletions, renames and moves to the server one at a time
// and handing uploads to the transfer runner.
#include <jansson.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "util/config.h"
#include "engine/conflict.h"
#include "engine/storage_handler.h"
#include "server/routes.h"
#include "server/server_connection.h"
#include "server/server_proxy.h"
#include "store/settings.h"
#include "transfer/http_downloader.h"
#include "transfer/http_uploader.h"
#include "transfer/transfer_runner.h"
#include "util/notify_channel.h"
#include "util/fs.h"
#include "util/sync_status.h"
#include "util/name_rules.h"

namespace tarvo {

namespace {

// One outstanding server operation of the task thread: the answer handler
// (network thread) signals it when the operation succeeded.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;

  void signal() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cond.notify_all();
  }
  bool waitFor(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, limit, [this] { return done; });
  }
};

// A rename or move reported while this one was on its way is newer: it
// stays pending and goes next.
bool markMoveSent(LocalDB& db, int32_t syncId, const FileInfo& sent, int next = L_SYNCED) {
  if (db.markMoveSent(syncId, sent, next)) return true;
  printf("%s was renamed or moved again meanwhile, the newer change goes next\n",
         sent.path.c_str());
  return false;
}

}  // namespace

void StorageHandler::checkLocal_DB() {
  int64_t now = time(nullptr);
  // Reports noted by now have written their records: the counts below hold them.
  uint64_t noted = 0;
  _manager->withStatus(_syncId, [&noted](SyncStatus& s) { noted = s.reportsNoted(); });
  if (_givenUpRetry.due(now)) _givenUpRetry.tried(now, _dbTask->requeueGivenUp(_syncId));
  releaseKeptFolders();
  reportPendingCounts(_dbTask->countFailedItems(_syncId) +
                      static_cast<int32_t>(_notSyncedIds.size()));
  _manager->withStatus(_syncId, [noted](SyncStatus& s) { s.countedReports(noted); });

  if (_syncType != 2) {
    // Only the states the two loops act on are kept: items to create are
    // queued below, a bounded number at a time.
    std::vector<FileInfo> changed;
    _dbTask->listChangedFiles(_syncId, [&](const FileInfo& r) {
      if (r.l_status == L_LOCAL_DELETED || r.l_status == L_LOCAL_RENAMED ||
          r.l_status == L_LOCAL_MOVED || r.l_status == L_LOCAL_MODIFIED)
        changed.push_back(r);
    });
    for (const FileInfo& r : changed)
      if (r.l_status == L_LOCAL_DELETED) _taskQueue.push({r, TASK_REMOVE});
    // Path order: a folder's rename or move goes before those below it.
    std::stable_sort(changed.begin(), changed.end(),
                     [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });
    for (const FileInfo& r : changed) lockAndRenamePass(r);
    queueCreates(false);
  }
  if (_syncType != 1) {
    std::vector<FileInfo> folders;
    _dbTask->listFoldersToFetch(_syncId, [&](const FileInfo& r) { folders.push_back(r); });
    for (const FileInfo& r : folders) {
      std::string absPath = absolutePath(r.path);
      std::string parent = parentPath(absPath);
      printf("getUndownloaedFolders:%s\n", r.path.c_str());
      printf("aPath:%s\n", absPath.c_str());
      printf("parentPath:%s\n", parent.c_str());
      PathStatus st;
      if (statPath(parent, &st) != 0) {
        printf("the parentPath %s does not exist, ignore it...\n", parent.c_str());
        if (r.fileId != -1) _dbTask->setStatusByFileId(_syncId, r.fileId, L_NO_LOCAL_PARENT);
        continue;
      }
      createLocalFolder(absPath, r);
    }
    scanPendingDownloads();
    settleWaitingForParent();
  }
}

void StorageHandler::queueCreates(bool more) {
  if (!more) _createsQueued.clear();
  _moreToCreate = false;
  // Path order brings a folder before what it holds, so a folder is always
  // queued in the same batch as its first items or before.
  std::vector<FileInfo> toCreate;
  _dbTask->listItemsToCreate(_syncId, [&](const FileInfo& r) {
    if (_createsQueued.count(r.id)) return;
    if (toCreate.size() < kMaxQueuedCreates) toCreate.push_back(r);
    else _moreToCreate = true;
  });
  for (const FileInfo& r : toCreate) {
    _createsQueued.insert(r.id);
    _taskQueue.push({r, TASK_CREATE});
  }
}

void StorageHandler::settleWaitingForParent() {
  std::vector<FileInfo> waiting;
  std::set<int64_t> stillWaiting;
  _dbTask->listWaitingForParent(_syncId, [&](const FileInfo& r) {
    waiting.push_back(r);
    stillWaiting.insert(r.fileId);
  });
  // Items fetched by other ways since (their folder made with its content,
  // deleted in the cloud) are told again should they wait once more.
  for (auto it = _waitingForParent.begin(); it != _waitingForParent.end();)
    it = stillWaiting.count(*it) ? std::next(it) : _waitingForParent.erase(it);
  for (const FileInfo& r : waiting) {
    PathStatus st;
    if (statPath(absolutePath(parentPathSlash(r.path)), &st) == 0 && isFolder(st)) {
      // The parent is back (put back by the user, or made since): the next
      // pass fetches the item like any other.
      printf("the parent of %s is there again, fetching it\n", r.path.c_str());
      _waitingForParent.erase(r.fileId);
      _dbTask->setStatusByFileId(_syncId, r.fileId, L_TO_DOWNLOAD);
      continue;
    }
    reportWaitingForParent(r);
  }
}

void StorageHandler::reportWaitingForParent(const FileInfo& record) {
  // A folder to be made is not missing: one made only now has the folders
  // below it made on the next pass.
  FileInfo parent;
  if (_dbTask->getLiveFileByFileId(_syncId, record.parentId, &parent) &&
      parent.type != TYPE_FILE && parent.l_status == L_TO_DOWNLOAD)
    return;
  if (!_waitingForParent.insert(record.fileId).second) return;
  // Path order brings a folder before its content: the host hears of the
  // topmost item only, or nothing when the folder above could not be made.
  if (_foldersNotCreated.count(record.parentId) || _waitingForParent.count(record.parentId)) return;
  std::string absPath = absolutePath(record.path);
  NotifyChannel::instance()->alert(
      absPath + config::userText("：本机上缺少它所在的文件夹，在该文件夹恢复之前，它不会同步。",
                                 ": its folder is missing on this computer; it is not "
                                 "synchronized until the folder is there again."),
      "notSynced", _syncId);
}

void StorageHandler::lockAndRenamePass(const FileInfo& r) {
  if (r.l_status == L_LOCAL_RENAMED && r.r_status == R_LIVE) {
    _taskQueue.push({r, TASK_RENAME});
    return;
  }
  if (r.l_status == L_LOCAL_MOVED && r.r_status == R_LIVE && r.parentId != -1) {
    _taskQueue.push({r, TASK_MOVE});
    return;
  }
  if (r.l_status != L_LOCAL_MODIFIED || r.r_status != R_LIVE) return;
  std::string absPath = absolutePath(r.path);
  // Only a file can be held open: a missing file or a folder in its place is
  // left to the upload, which gives it up without touching the cloud item.
  PathStatus st;
  if (statPath(absPath, &st) != 0 || !isRegularFile(st)) {
    printf("%s is not a file now\n", absPath.c_str());
  } else if (isFileLocked(absPath)) {
    printf("FILE %s is LOCKED\n", absPath.c_str());
    if (isLockableType(r.fileName)) {
      if (r.lockUser == 0) sendLock(r, absPath, true);
      _manager->withStatus(_syncId, [](SyncStatus& s) { s.countHeldUpload(); });
      return;
    }
  } else {
    printf("FILE %s is not LOCKED-----------%lld\n", absPath.c_str(),
           static_cast<long long>(r.lockUser));
    if (r.lockUser > 0) sendLock(r, absPath, false);
  }
  _taskQueue.push({r, TASK_NEW_VERSION});
}

void StorageHandler::sendLock(const FileInfo& r, const std::string& absPath, bool lock) {
  const char* route = lock ? kRouteLockFile : kRouteUnLockFile;
  std::string id = std::to_string(r.fileId);
  json_t* body = json_pack("{s:s}", "fileId", id.c_str());
  FileInfo record = r;
  std::string routeName = route;
  std::shared_ptr<RemoteGuard> guard = _remoteGuard;
  _server->request(route, body, [guard, record, absPath, lock, routeName](json_t* reply) {
    if (!reply) {
      printf("%s---NOTHING RETURNED\n", routeName.c_str());
      return;
    }
    int code = -1;
    json_unpack(reply, "{s:i}", "resultCode", &code);
    printf("resultCode:%d...\n", code);
    if (code != 0) return;
    withLiveHandler(guard, [&](StorageHandler* h) {
      h->_replies.post([h, record, absPath, lock] {
        if (h->_bQuit) return;
        FileInfo updated = record;
        updated.lockUser = lock ? static_cast<int64_t>(config::account) : 0;
        updated.lockUserName.clear();
        h->_dbTask->updateLock(h->_syncId, updated);
        notifyShell(absPath, false);
      });
    });
  });
  json_decref(body);
}

void StorageHandler::moveAfterRename(const FileInfo& sent) {
  // The rename was made in the item's cloud folder (its parentId): when its
  // path lies in another folder, the move there goes next.
  FileInfo folder;
  bool moved = _dbTask->getFileByPath(parentPathSlash(sent.path), -1, &folder) &&
               folder.fileId != sent.parentId;
  if (!markMoveSent(*_dbTask, _syncId, sent, moved ? L_LOCAL_MOVED : L_SYNCED) || !moved) return;
  printf("%s was renamed in the cloud, its move follows\n", sent.path.c_str());
  _dbTask->adjustParent(_syncId, sent.path, folder.fileId);
  wakeIfImmediate();
}

void StorageHandler::handleTaskItem(const TaskItem& item) {
  FileInfo f = item.info;
  FileInfo now;
  if (_dbTask->getFileById(f.id, &now)) {
    if (now.parentId != f.parentId) {
      printf("parentId has been changed, fix it\n");
      f.parentId = now.parentId;
    }
    if (now.l_status == L_SYNCED) return;
    // A removal taken back meanwhile is not sent.
    if (item.kind == TASK_REMOVE && now.l_status != L_LOCAL_DELETED) return;
  } else if (item.kind == TASK_CREATE) {
    // Dropped while queued (a moved item first taken for new, say): made
    // now, it would be a copy.
    return;
  }
  switch (item.kind) {
    case TASK_CREATE:
      createInCloud(f);
      break;
    case TASK_REMOVE:
      if (!removalStillDue(f)) break;
      waitForServer([&](const std::function<void(int)>& done) {
        _server->deleteByIds(f, whileLive(done, [f](StorageHandler* h, int code) {
          if (code == 0 || code == 101) h->_dbTask->deleteByFileId(h->_syncId, f.fileId);
          else if (code == 12) h->_dbTask->setStatusByFileId(h->_syncId, f.fileId, L_DELETE_DENIED);
          else if (code == 330) h->_dbTask->setStatusByFileId(h->_syncId, f.fileId, L_DELETE_REFUSED);
        }));
      }, {0, 101});
      break;
    case TASK_RENAME:
      waitForServer([&](const std::function<void(int)>& done) {
        _server->rename(f, whileLive(done, [f](StorageHandler* h, int code) {
          LocalDB& db = *h->_dbTask;
          if (code == 0 || code == 314) {
            // 314: the cloud had the name already (an answer lost with the
            // process, say), and the item was not touched: a version the
            // merge left for after the rename would never be listed again.
            if (code == 314) h->itemsInNeed.insert(f.parentId);
            h->moveAfterRename(f);
            h->_manager->withStatus(h->_syncId, [](SyncStatus& s) { s.renameDone(); });
          } else if (code == 12) {
            db.setStatusByFileId(h->_syncId, f.fileId, L_RENAME_DENIED);
          } else if (code == 101) {
            h->placeGoneInCloud(f);
          } else if (code == 330) {
            db.setStatusByFileId(h->_syncId, f.fileId, L_RENAME_REFUSED);
          }
          notifyShell(h->absolutePath(f.path), f.isFolder());
        }));
      }, {0, 314, 101});
      break;
    case TASK_MOVE:
      // Its folder is not in the cloud yet: the folder's creation gives the
      // move its target, and the move goes then.
      if (f.parentId <= 0 || waitsForMoveAbove(f)) break;
      waitForServer([&](const std::function<void(int)>& done) {
        _server->move(f, whileLive(done, [f](StorageHandler* h, int code) {
          LocalDB& db = *h->_dbTask;
          if (code == 0 || code == 335) markMoveSent(db, h->_syncId, f);
          // 335: the item was there already and is not touched (see 314).
          if (code == 335) h->itemsInNeed.insert(f.parentId);
          else if (code == 12) db.setStatusByFileId(h->_syncId, f.fileId, L_MOVE_DENIED);
          else if (code == 101) h->placeGoneInCloud(f);
          else if (code == 330) db.setStatusByFileId(h->_syncId, f.fileId, L_MOVE_REFUSED);
        }));
      }, {0, 335, 101});
      break;
    case TASK_NEW_VERSION: {
      int strategy = currentSettings().replaceStrategy;
      if (strategy != 0 && strategy != 1 && f.parentId != -1) {
        printf("enqueue an upload task...\n");
        enqueueUpload(f);
      }
      break;
    }
    default:
      break;
  }
}

void StorageHandler::createInCloud(FileInfo f) {
  if (f.parentId == -1) {
    FileInfo parent;
    if (_dbTask->getFileByPath(parentPathSlash(f.path), -1, &parent)) f.parentId = parent.fileId;
    // New content in a folder kept for hidden items: the folder is made again.
    if (keptForHiddenItems(parent)) _dbTask->setStatusById(_syncId, parent.id, L_TO_CREATE);
    if (f.parentId == -1) return;  // the parent is not in the cloud yet
  }
  std::string absPath = absolutePath(f.path);
  PathStatus st;
  bool readable = statPath(absPath, &st) == 0;
  if (!readable && !isMissingError(errno)) {
    printf("%s can not be read (error %d), tried again later\n", absPath.c_str(), errno);
    return;
  }
  if (!readable && f.type != TYPE_FILE) {
    // What was moved into it went with it.
    removeGoneNewFolder(f);
    return;
  }
  if (!readable || st.hidden || (!isFolder(st) && !isRegularFile(st))) {
    _dbTask->removeFile(_syncId, f);
    return;
  }
  if (isRegularFile(st)) {
    printf("enqueue an upload task...\n");
    enqueueUpload(f);
    return;
  }
  _dbTask->resetHiddenFile(absPath, f);
  waitForServer([&](const std::function<void(int)>& done) {
    std::shared_ptr<RemoteGuard> guard = _remoteGuard;
    _server->createDir(f, [guard, f, absPath, done](int code, int64_t newId, const FileInfo& made) {
      withLiveHandler(guard, [&](StorageHandler* h) {
        h->_replies.post([h, f, absPath, code, newId, fileType = made.fileType] {
          if (code != 0) {
            h->_dbTask->setStatusById(h->_syncId, f.id, L_TO_CREATE);
            if (code == kTargetGone) h->uploadTargetGone(f);
            if (bAuthenticated.load()) h->noteFolderAddRefused(f, absPath, code);
          } else {
            h->_folderAddRefusals.erase(f.id);
            FileInfo created = f;
            created.fileId = newId;
            created.fileType = fileType;
            h->_dbTask->markUploaded(h->_syncId, created);
          }
          notifyShell(absPath, true);
        });
      });
      done(code);
    });
  });
}

// Tried again at every pass; told once when it is refused this many times
// in a row with the session in place, and again after it went up.
constexpr int kFolderAddRefusalsBeforeTelling = 3;

void StorageHandler::noteFolderAddRefused(const FileInfo& folder, const std::string& absPath,
                                          int code) {
  if (++_folderAddRefusals[folder.id] != kFolderAddRefusalsBeforeTelling) return;
  printf("%s: the folder add is refused (%d) again and again\n", absPath.c_str(), code);
  std::string answer = std::to_string(code);
  NotifyChannel::instance()->alert(
      absPath + config::userText(("：云端不接受这个新文件夹（返回码 " + answer + "），每次同步时会重试。").c_str(),
                                 (": the cloud does not take this new folder (answer " + answer +
                                  "); it is tried again at every pass.")
                                     .c_str()),
      "notSynced", _syncId);
}

std::function<void(int)> StorageHandler::whileLive(
    const std::function<void(int)>& done, std::function<void(StorageHandler*, int)> apply) {
  std::shared_ptr<RemoteGuard> guard = _remoteGuard;
  return [guard, done, apply](int code) {
    withLiveHandler(guard, [&](StorageHandler* h) {
      h->_replies.post([h, apply, code] { apply(h, code); });
    });
    done(code);
  };
}

// Sends one request through `send` and waits up to 10 seconds for a
// successful answer, then applies what came here, on the task thread. An
// answer that settles the item another way (a removal of an item the cloud
// no longer has, say, as after a crash between the server's removal and the
// record's) ends the wait too: waited out, each would cost 10 seconds and
// the rest of the queue. A wait
// that runs out empties the queue: the next database check derives the items
// again. An answer that comes later is applied by the task thread's next turn.
void StorageHandler::waitForServer(
    const std::function<void(const std::function<void(int)>&)>& send, std::vector<int> settledBy) {
  auto waiter = std::make_shared<Waiter>();
  send([waiter, settledBy = std::move(settledBy)](int code) {
    if (std::find(settledBy.begin(), settledBy.end(), code) != settledBy.end()) waiter->signal();
  });
  printf("wait for the end of the task:%p,%p\n", static_cast<void*>(&waiter->mutex),
         static_cast<void*>(&waiter->cond));
  if (!waiter->waitFor(std::chrono::seconds(10))) _taskQueue.clear();
  _replies.drain();
  printf("OK...\n");
}

// ---- Transfers ----

void StorageHandler::enqueueUpload(const FileInfo& record) {
  std::lock_guard<std::mutex> lock(_runner->queueMutex());
  _runner->enqueue(new HTTPUploader(this, record, _runner->multi()));
}

void StorageHandler::scanPendingDownloads() { _runner->scanPendingDownloads(); }

void StorageHandler::runTransfers() { _runner->runPass(); }

// ---- TransferOwner ----

void StorageHandler::withStatus(const std::function<void(SyncStatus&)>& f) {
  _manager->withStatus(_syncId, f);
}

void StorageHandler::alert(const std::string& text, const std::string& action) {
  NotifyChannel::instance()->alert(text, action, _syncId);
}

void StorageHandler::fileLocked(int64_t fileId) {
  printf("file %lld is locked by another user\n", static_cast<long long>(fileId));
}

// REQUIRES: the runner's queue mutex held (the pending-download scan holds it).
bool StorageHandler::startDownload(const FileInfo& record) {
  if (!(record.actions & ACT_DOWNLOAD)) return false;
  printf("begin downloading file:%s...\n", record.path.c_str());
  _runner->enqueue(new HTTPDownloader(this, record, _runner->multi()));
  return true;
}

// Items to create are what the pass can take while it runs: made ready
// between its transfers, the next uploads are queued before the last ones
// end. Anything else (a removal, a move, an empty item), or an upload whose
// batch has not been checked in this pass, waits for the loop after it.
bool StorageHandler::topUpTransfers() {
  constexpr int kItemsAtOnce = 16;  // short turns: the running transfers wait meanwhile
  auto takes = [this](const TaskItem& item) {
    if (item.kind != TASK_CREATE) return false;
    const int64_t batchId = item.info.batchId;
    return batchId == 0 || batchId == -1 || _runner->tokenOfThisPass(batchId);
  };
  for (int i = 0; i < kItemsAtOnce; ++i) {
    if (_bQuit || !bAuthenticated.load()) return false;
    if (_taskQueue.size() == 0) {
      if (!_moreToCreate) return false;
      queueCreates(true);
    }
    TaskItem item;
    if (!_taskQueue.popIf(takes, &item)) return false;
    handleTaskItem(item);
  }
  return true;
}

void StorageHandler::sendUploadsCompleted(int count, const int64_t* fileIds) {
  _server->sendUploadsCompletedMessage(count, fileIds);
}

}  // namespace tarvo
