#include "engine/storage_handler.h"

#include <stdio.h>
#include <time.h>

#include <chrono>

#include "util/config.h"
#include "engine/local_paths.h"
#include "engine/wait_rule.h"
#include "transfer/http_downloader.h"
#include "transfer/http_uploader.h"
#include "transfer/transfer_runner.h"
#include "server/server_connection.h"
#include "store/marker_file.h"
#include "store/settings.h"
#include "util/debug_log.h"
#include "util/fatal.h"
#include "util/fs.h"
#include "util/sync_status.h"
#include "util/notify_channel.h"
#include "util/process_memory.h"

namespace tarvo {

StorageHandler::StorageHandler(int32_t syncId, const FileInfo& rootInfo,
                               const std::string& localPath,
                               const std::vector<int64_t>& excludeIds, HandlerOwner* manager,
                               int64_t firstSyncTime, bool createdNow, int64_t createTime,
                               int32_t syncType)
    : _syncId(syncId),
      _syncType(syncType),
      _createTime(createTime),
      _manager(manager),
      _server(manager->server()),
      _rootInfo(rootInfo),
      _excludeIds(excludeIds),
      _localPath(localPath),
      _remoteGuard(std::make_shared<RemoteGuard>()) {
  _remoteGuard->handler = this;
  _parentDir = syncParentDir(_localPath);
  printf("StorageHandler:%d\n%s\n%s\n", _syncType, _localPath.c_str(), _parentDir.c_str());
  _firstSyncTime = firstSyncTime == 0 ? -1 : firstSyncTime;

  _db = std::make_unique<LocalDB>(_syncId, this);
  const std::string damagedDb = _db->openOrRebuild();
  _dbTask = std::make_unique<LocalDB>(_syncId, this);
  _dbTask->open();

  _interval = intervalSeconds(currentSettings().syncTimeInterval);

  _trashDir = joinPath(joinPath(config::dataDir, "trash"), std::to_string(_syncId));
  PathStatus st;
  if (statPath(_trashDir, &st) != 0 && createFolder(_trashDir) != 0)
    fatalExit(43, "can not create the trash folder %s\n", _trashDir.c_str());

  _uniqueId = std::to_string(config::account) + "_" + std::to_string(_syncId) + "_" +
              std::to_string(_createTime);
  printf("+++++++++++++++++++++++++++++StorageHandler Unique ID:%s+++++++++++++++++++++++++++++++++++\n",
         _uniqueId.c_str());

  if (createdNow) {
    _db->initializeLocalDB(_rootInfo);
    _rootInfo.id = 1;
    _db->resetHiddenFile(_localPath, _rootInfo);
  } else if (!damagedDb.empty()) {
    restartFromEmptyDatabase(damagedDb);
  } else if (FileInfo known; !_db->getFileByFileId(_syncId, _rootInfo.fileId, &known) &&
                             _manager->mainDb().getLastSyncTime(_syncId) > 0) {
    // Synced before, yet not even the root is stored: the database was
    // deleted.
    printf("the database of %s holds no root: it is stored again and the folder compared with "
           "the cloud\n",
           _localPath.c_str());
    storeRootAndListAgain();
  }
}

void StorageHandler::restartFromEmptyDatabase(const std::string& movedTo) {
  std::string text =
      _localPath +
      config::userText(": 同步数据库已损坏，已移到 ", ": the sync database was damaged and moved to ") +
      movedTo +
      config::userText("；已新建数据库，文件夹将与云端重新比对。",
                       "; a new one is built and the folder is compared with the cloud again.");
  printf("%s\n", text.c_str());
  if (NotifyChannel* channel = NotifyChannel::instance()) channel->alert(text, "", _syncId);
  storeRootAndListAgain();
}

void StorageHandler::storeRootAndListAgain() {
  // The root as the host stores it for a new sync folder.
  FileInfo root = _rootInfo;
  root.syncId = _syncId;
  root.path = relativePath(_localPath);
  root.l_status = L_SYNCED;
  root.r_status = R_LIVE;
  root.mark = 1;
  _db->insertFile(_syncId, root);
  FileInfo stored;
  if (_db->getFileByFileId(_syncId, root.fileId, &stored)) _rootInfo.id = stored.id;
  // Only a folder that still carries this folder's marker is taken for it.
  Marker marker;
  if (readMarker(_localPath, &marker) && marker.root == _rootInfo.fileId &&
      marker.uSyncId == _uniqueId)
    _db->resetHiddenFile(_localPath, stored);
  // Everything is listed again before the disk is compared with it.
  _manager->mainDb().setLastSyncTime(_syncId, 0);
  _bNeedReparse = true;
}

StorageHandler::~StorageHandler() {
  _manager->withStatus(_syncId, [](SyncStatus& s) { s.setSyncing(false); });
  printf("------begin to delete StorageHandler:%p\n", static_cast<void*>(this));
  _bQuit = true;
  _taskQueue.pushEmpty();
  {
    std::lock_guard<std::mutex> lock(_remoteLock);
    _remoteCond.notify_all();
  }
  if (_ptrTaskThread) {
    _ptrTaskThread->join();
    printf("_ptrTaskThread ended:%p\n", static_cast<void*>(_ptrTaskThread.get()));
  }
  {
    // A reply still running finishes first (it gives up at its next item);
    // later ones find no handler.
    std::lock_guard<std::recursive_mutex> lock(_remoteGuard->lock);
    _remoteGuard->handler = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(_parseSleepLock);
    _parseSleepCond.notify_all();
  }
  std::map<std::string, std::thread> parseThreads;
  {
    std::lock_guard<std::mutex> lock(_parseLock);
    parseThreads.swap(_parseThreads);
  }
  for (auto& entry : parseThreads) {
    entry.second.join();
    printf("parsing Path:%s is terminated...\n", entry.first.c_str());
  }
  printf("everything finalized...:%p\n", static_cast<void*>(this));
  if (debugLog) debugLog->closeSyncLog(_syncId);
  // Queued transfers write their outcome through _dbTask as they go.
  _runner.reset();
  _dbTask.reset();
  _db.reset();
  printf("============the storage has been stoped=================%p\n", static_cast<void*>(this));
}

std::string StorageHandler::absolutePath(const std::string& relPath) const {
  return toAbsolutePath(_parentDir, relPath);
}

std::string StorageHandler::relativePath(const std::string& absPath) const {
  return toRelativePath(_parentDir, absPath);
}

void StorageHandler::start(bool stored) {
  _runner = std::make_unique<TransferRunner>(this);
  _manager->createStatus(_syncId);
  _lastParseTime = _manager->mainDb().getLastParseTime(_syncId);
  if (_lastParseTime == 0) _lastParseTime = time(nullptr);
  _ptrTaskThread = std::make_unique<std::thread>([this, stored] { taskThread(stored); });
}

void StorageHandler::resume() { _taskQueue.pushEmpty(); }

int StorageHandler::refreshInterval() {
  _interval = intervalSeconds(currentSettings().syncTimeInterval);
  return _interval;
}

void StorageHandler::reportPendingCounts(int32_t failed) {
  bool downloadSide = _syncType != 1;
  bool uploadSide = _syncType != 2;
  uint32_t downloads = downloadSide ? _dbTask->countFilesToFetch(_syncId) : 0;
  int64_t downloadBytes = downloadSide ? _dbTask->sumFilesToFetch(_syncId) : 0;
  uint32_t uploads = uploadSide ? _dbTask->countFilesToUpload(_syncId) : 0;
  int64_t uploadBytes = uploadSide ? _dbTask->sumFilesToUpload(_syncId) : 0;
  uint32_t folders = uploadSide ? _dbTask->countFoldersToCreate(_syncId) : 0;
  uint32_t renames = uploadSide ? _dbTask->countPendingRenames(_syncId) : 0;
  // Reported removals still to be weighed are deletions to come as well.
  uint32_t deletes = uploadSide ? _dbTask->countPendingDeletes(_syncId) + reportedRemovalCount() : 0;
  _manager->setCounts(_syncId, downloads, uploads, folders, renames, deletes, downloadBytes,
                      uploadBytes, failed);
}

bool StorageHandler::waitForItem(size_t startSize, TaskItem* item, bool* endThread) {
  WaitInput in;
  in.serverInterval = _serverInterval;
  in.interval = _interval;
  in.syncType = _syncType;
  in.queueWasEmpty = startSize == 0;
  in.transfersPending = false;
  in.nothingPending = false;
  if (in.queueWasEmpty) {
    uint32_t downloads = _dbTask->countFilesToFetch(_syncId);
    uint32_t uploads = _dbTask->countFilesToUpload(_syncId);
    in.transfersPending = downloads > 0 || uploads > 0;
    in.nothingPending =
        !in.transfersPending && _dbTask->countFoldersToCreate(_syncId) == 0;
  }
  WaitDecision decision = computeWait(in);
  if (decision.uploadOnceComplete) {
    printf("everything is OK..., quit this thread now\n");
    NotifyChannel::instance()->alert(config::userText("上传任务已经完成！", "Upload completed!"),
                                     "delete", _syncId);
    *endThread = true;
    return false;
  }
  auto now = std::chrono::steady_clock::now();
  auto deadline = now + std::chrono::seconds(decision.timeoutSeconds);
  // Transfers paused for an unreachable web host try again when the pause
  // ends, not a whole wait later: a web host back is used within the pause.
  auto pauseEnd = _runner->pauseEnd();
  if (pauseEnd > now && pauseEnd < deadline) deadline = pauseEnd;
  // Reported removals are weighed once their burst is over (a pass that
  // could not weigh them leaves them to the next one).
  auto removalsDue = reportedRemovalsDue();
  if (removalsDue > now && removalsDue < deadline) deadline = removalsDue;
  // Quiet reports end the wait once their burst is over: the idle pass that
  // follows tells the host (see tookQuietReport).
  for (;;) {
    auto quietDue = quietReportsDue();
    if (_taskQueue.popUntil(quietDue < deadline ? quietDue : deadline, item)) return true;
    now = std::chrono::steady_clock::now();
    if (now >= deadline || now >= quietReportsDue() || _bQuit) return false;
  }
}

void StorageHandler::taskThread(bool stored) {
  if (stored && _manager->mainDb().getLastSyncTime(_syncId) > 0) {
    // A database that lost its records (emptied, rebuilt) has the whole
    // cloud folder listed again: the items the scan finds then meet their
    // cloud items and are taken over by content instead of sent again.
    FileInfo root;
    if (_dbTask->getFileByFileId(_syncId, _rootInfo.fileId, &root) &&
        !_dbTask->hasRowsBesides(_syncId, root.id)) {
      printf("the database holds no items: the whole cloud folder is listed again\n");
      _manager->mainDb().setLastSyncTime(_syncId, 0);
    }
    checkLocal_FS();
  }
  reportPendingCounts(0);
  _taskQueue.pushEmpty();
  size_t startSize = 0;
  while (!_bQuit) {
    bool bJustReady = startSize == 1 && _taskQueue.size() == 0;
    if (bJustReady) {
      printf("bJustReady...\n");
      runTransfers();
      // The items the last database check left for later come next.
      if (_moreToCreate && !_bQuit) queueCreates(true);
    }
    startSize = _taskQueue.size();
    TaskItem item;
    refreshInterval();
    bool popped = false;
    if (!bJustReady) {
      bool endThread = false;
      popped = waitForItem(startSize, &item, &endThread);
      if (endThread) break;
    }
    if (_bQuit) break;
    _replies.drain();
    if (!bAuthenticated.load()) {
      // Dropped items come back: the next database check derives them again.
      // This status also answers the quiet reports; owed still, they would
      // end every wait at once.
      _quietReportsUntold.store(false);
      _manager->withStatus(_syncId, [](SyncStatus& s) { s.setSyncing(false); });
      continue;
    }
    if (popped && item.kind != TASK_EMPTY) handleTaskItem(item);
    else idlePass();
  }
}

void StorageHandler::idlePass() {
  printf("got an empty task...\n");
  if (_bQuit) return;
  size_t queued = _taskQueue.size();
  if (queued != 0) {
    printf("TaskQueue Size:%zu\n", queued);
    return;
  }
  // This pass's status covers the quiet reports taken so far.
  _quietReportsUntold.store(false);
  // Nothing listed is applied to a folder that is not the one synced: the
  // next pass looks again.
  if (!syncFolderInPlace(*_dbTask)) return;
  settleHeldDeletes();
  pollingPass();
  if (_bQuit) return;
  remakeGoneFolders();
  if (_bQuit) return;
  weighCloudRemovals();
  if (_bNeedReparse) {
    // Cleared first: a scan that cannot run asks for the next one.
    _bNeedReparse = false;
    checkLocal_FS();
    return;
  }
  lookAgainPass();
  removeStrayTemps();
  weighReportedRemovals();
  printf("begin checkLocal_DB...\n");
  checkLocal_DB();
  _manager->withStatus(_syncId, [](SyncStatus& s) { s.recompute(); });
  runTransfers();
  // What the pass's listing pages, transfers and database pages freed.
  _dbTask->releaseCache();
  _db->releaseCache();
  giveBackFreeHeap();
}

// ---- LocalDBOwner: progress updates of the database layer ----

void StorageHandler::addDownload(int32_t syncId, int64_t bytes) {
  _manager->withStatus(syncId, [bytes](SyncStatus& s) { s.addDownload(bytes); });
}
void StorageHandler::addUpload(int32_t syncId, int64_t bytes) {
  _manager->withStatus(syncId, [bytes](SyncStatus& s) { s.addUpload(bytes); });
}
void StorageHandler::downloadDone(int32_t syncId, int64_t bytes) {
  _manager->withStatus(syncId, [bytes](SyncStatus& s) { s.downloadDone(bytes); });
}
void StorageHandler::uploadDone(int32_t syncId, int64_t bytes) {
  _manager->withStatus(syncId, [bytes](SyncStatus& s) { s.uploadDone(bytes); });
}
void StorageHandler::countFolderToCreate(int32_t syncId) {
  _manager->withStatus(syncId, [](SyncStatus& s) { s.countFolderToCreate(); });
}
void StorageHandler::folderCreated(int32_t syncId) {
  _manager->withStatus(syncId, [](SyncStatus& s) { s.folderCreated(); });
}
void StorageHandler::countDelete(int32_t syncId) {
  _manager->withStatus(syncId, [](SyncStatus& s) { s.countDelete(); });
}

}  // namespace tarvo
