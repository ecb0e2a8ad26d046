/*
 * Keeps one handler for each running sync folder and connects the script thread's calls, the
 * server session and the host's notifications to it. Handlers enter and leave a map under _mutex
 * plus a brief _handlersLock; the network thread takes the brief lock alone, so it can resume
 * handlers while a script call joins threads. A local folder that goes to the cloud takes a longer
 * path: a request to the server, possibly a wait for authentication, then a handler built on the
 * worker pool. Progress records sit in a second map with its own lock and reach the host through
 * the status sender. The pools and the sender exist once initialize has run, so it comes before
 * the other operations.
 */
#include "addon/sync_manager.h"

#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>

#include "util/config.h"
#include "engine/storage_handler.h"
#include "server/server_connection.h"
#include "server/server_proxy.h"
#include "store/settings.h"
#include "util/fatal.h"
#include "util/fs.h"
#include "util/notify_channel.h"
#include "util/process_memory.h"

namespace tarvo {

namespace {

const char kNoCreateRightEnglish[] =
    "You don't have permission to create a new folder in the desinated cloud folder. "
    "Please choose another one.";
const char kNoCreateRightChinese[] = "您没有权限在指定云端目录下新建目录。请另外指定一个目录。";

constexpr int kNotLoggedIn = 401;
// Session failures of one request in a row after which it waits for the
// next authentication instead of being sent again at once.
constexpr int kSessionFailuresBeforeWaiting = 3;

// These codes mean that the session failed, so onCreateFolderDone sends the request again. For
// example, 401 gives true, while 12 gives false because it is the server's own refusal.
bool isSessionFailure(int resultCode) {
  return resultCode == kNotLoggedIn || resultCode == -1 || resultCode == PC_RC_TIMEOUT ||
         resultCode == PC_RC_RESET;
}

}  // namespace

// What the create-folder completion needs of the addASync call that sent it.
struct SyncManager::CreateFolderRequest {
  // Still marked L_TO_CREATE; onCreateFolderDone works on a copy and fills in what the server
  // returned.
  FileInfo folder;
  // Taken from the record given to addASync and put back into the root once the folder is created.
  int64_t fileSize;
  int32_t syncId;
  std::string localPath;
  std::vector<int64_t> excludeIds;
  int64_t createTime;
  int32_t syncType;
  // The refusal text, chosen in addASync so that a refusal by the server shows the same message as
  // a right missing locally.
  std::string userText;
  // Answers in a row that came from the session rather than the server's
  // judgement of the folder ("not logged in", time-out, reset, refused).
  int sessionFailures;
};

SyncManager::SyncManager(const ManagerTimings& timings)
    : _timings(timings) {
  // The connector host and the UI port are read from config here, so both must be set before the
  // manager is constructed, not merely before initialize.
  _server = ServerProxy::createShared(this, config::connectorHost);
  _notifyUrl = hostNotifyUrl(config::uiPort);
  srand(static_cast<unsigned>(time(nullptr)));
}

// The order matters: settings and database come before the handlers that depend on them, the pools
// before any handler can ask for workerPool(), which dereferences the pointer, and the stored
// folders before the connection, whose first authentication resumes whatever is in the map.
void SyncManager::initialize() {
  limitHeaps();
  // libcurl's global set-up belongs before other uses of the library, so it precedes the pools and
  // the connection started below.
  curl_global_init(CURL_GLOBAL_ALL);
  printf("SIZE-OF CURL_OFF_T:%d\n", static_cast<int>(sizeof(curl_off_t)));
  resetSettings();
  NotifyChannel::create(_notifyUrl);

  _trashPath = joinPath(config::dataDir, "trash");
  PathStatus st;
  // Creation is tried only when the folder cannot be found; if that fails too, start-up ends here
  // with code 7.
  if (statPath(_trashPath, &st) != 0 && createFolder(_trashPath) != 0)
    fatalExit(7, "can not create the trash folder %s\n", _trashPath.c_str());

  printf("bThreadSafe:%d\n", 1);
  _db.open();
  _db.loadSettings();
  // Values already set in config win; the database supplies the account and the session id only
  // where they are missing. Both must be settled before connect below.
  if (config::account == config::kUnknownAccount)
    config::account = static_cast<uint64_t>(_db.getUserId());
  if (config::sessionId.empty()) config::sessionId = _db.getSessionId();
  _server->connection()->setUserId(static_cast<int64_t>(config::account));

  _workerPool = std::make_unique<ThreadPool>(10);
  _statusPool = std::make_unique<ThreadPool>(1);
  // The sender keeps using the status pool, so the pool is built first. Until this line has run,
  // pushStatus and notifyText drop their texts.
  _statusSender = std::make_unique<StatusSender>(*_statusPool, _notifyUrl);

  printf("begin getSyncFolders:%lld...\n", static_cast<long long>(config::account));
  {
    // startStoredFolder requires _mutex, and the callback runs once per stored folder inside this
    // scope.
    std::lock_guard<std::mutex> lock(_mutex);
    _db.getSyncFolders([this](const SyncFolder& folder) { startStoredFolder(folder); });
  }
  _server->connection()->connect([this] { onReconnected(); },
                                 [this](OfflineCause cause) { onSessionCause(cause); });
  _watchdog = std::thread([this] { watchdogLoop(); });
  // A std::thread destroyed while joinable terminates the program; detaching removes that
  // condition for a loop that has no normal end.
  _watchdog.detach();
}

// ---- Handlers ----

void SyncManager::insertHandler(int32_t syncId, std::unique_ptr<StorageHandler> handler) {
  std::lock_guard<std::mutex> lock(_handlersLock);
  // An entry already under this id would be destroyed by the assignment while _handlersLock is
  // held, so addASync, startASync and onCreateFolderDone first check hasHandler under _mutex.
  _handlers[syncId] = std::move(handler);
}

// Hands ownership to the caller, so the handler's destruction, which joins threads, happens after
// _handlersLock is released. An unknown id gives null.
std::unique_ptr<StorageHandler> SyncManager::takeHandler(int32_t syncId) {
  std::lock_guard<std::mutex> lock(_handlersLock);
  auto it = _handlers.find(syncId);
  if (it == _handlers.end()) return nullptr;
  std::unique_ptr<StorageHandler> handler = std::move(it->second);
  _handlers.erase(it);
  return handler;
}

// Out of the map first, then destroyed: the network thread only ever sees
// handlers that are not being torn down. Its progress record goes with it.
void SyncManager::destroyHandler(int32_t syncId) {
  std::unique_ptr<StorageHandler> handler = takeHandler(syncId);
  if (!handler) return;
  // The record is erased after this, and _statusesLock taken only then: the handler's threads may
  // still update their status while they are being joined, and would block on that lock if it were
  // held here.
  handler.reset();
  std::lock_guard<std::mutex> lock(_statusesLock);
  _statuses.erase(syncId);
}

void SyncManager::startStoredFolder(const SyncFolder& folder) {
  auto handler = std::make_unique<StorageHandler>(
      folder.id, folder.rootInfo, folder.localPath, folder.excludeIds, this, folder.firstSyncTime,
      false, folder.createTime, folder.syncType);
  // The move below empties the unique_ptr, so the plain pointer is kept for start. It stays valid
  // because removal needs _mutex, which the caller holds.
  StorageHandler* started = handler.get();
  insertHandler(folder.id, std::move(handler));
  started->start(true);
}

// The answer holds only as long as the caller keeps _mutex, since handlers are added and removed
// under it.
bool SyncManager::hasHandler(int32_t syncId) {
  std::lock_guard<std::mutex> lock(_handlersLock);
  return _handlers.count(syncId) != 0;
}

// Plain pointers are copied out so that callers can run handler code without holding
// _handlersLock, which the network thread needs.
std::vector<StorageHandler*> SyncManager::handlersSnapshot() {
  std::lock_guard<std::mutex> lock(_handlersLock);
  std::vector<StorageHandler*> handlers;
  for (auto& entry : _handlers) handlers.push_back(entry.second.get());
  return handlers;
}

std::vector<int32_t> SyncManager::runningSyncIds() {
  std::lock_guard<std::mutex> lock(_handlersLock);
  std::vector<int32_t> ids;
  for (const auto& entry : _handlers) ids.push_back(entry.first);
  return ids;
}

// With local2Remote false the record already describes the cloud root and a handler starts at
// once. Otherwise the cloud folder has to be created first, and the handler appears later in
// onCreateFolderDone.
void SyncManager::addASync(int32_t syncId, int32_t syncType, bool local2Remote,
                           const FileInfo& record, const std::string& localPath,
                           const std::vector<int64_t>& excludeIds, int64_t createTime) {
  std::lock_guard<std::mutex> lock(_mutex);
  // A second call for a running folder does nothing. A creation still on its way is not in the
  // map, so onCreateFolderDone checks again.
  if (hasHandler(syncId)) return;
  if (!local2Remote) {
    auto handler = std::make_unique<StorageHandler>(syncId, record, localPath, excludeIds, this,
                                                    -1, false, createTime, 0);
    handler->start(false);
    handler->resume();
    // Inserted last, so the network thread cannot resume this handler before it has been started.
    insertHandler(syncId, std::move(handler));
    return;
  }

  printf("actions:%d\n", record.actions);
  std::string userText = config::userText(kNoCreateRightChinese, kNoCreateRightEnglish);
  // Without the right to create folders the request is not sent at all; the host gets the alert
  // with the sync id.
  if (!(record.actions & ACT_MKDIR)) {
    NotifyChannel::instance()->alert(userText, "delete", syncId);
    return;
  }
  // With "/" as separator, "/home/u/Photos" gives cut 7, the name "Photos" and the relative path
  // "./Photos". A path without a separator is used whole.
  size_t cut = localPath.rfind(kPathSep);
  std::string name = cut == std::string::npos ? localPath : localPath.substr(cut + 1);
  PathStatus st;
  bool isFolderOnDisk = statPath(localPath, &st) == 0 && isFolder(st);
  FileInfo folder = newLocalFileInfo(isFolderOnDisk ? TYPE_FOLDER : TYPE_FILE, record.ownerId,
                                     name, L_TO_CREATE, record.fileId, "./" + name, 0);
  // Shared because the request outlives this call: the waiting list, the network completion and
  // the worker task each hold it in turn.
  auto request = std::make_shared<CreateFolderRequest>(
      CreateFolderRequest{folder, record.fileSize, syncId, localPath, excludeIds, createTime,
                          syncType, userText, 0});
  sendCreateFolder(request);
}

// The session decides when: before it is authenticated the server would
// only answer "not logged in", so the request waits for the authentication.
void SyncManager::sendCreateFolder(const std::shared_ptr<CreateFolderRequest>& request) {
  {
    // The flag is read and the request stored under the lock that sendUnsentCreates takes for its
    // swap. A request that found the session unauthenticated is therefore in the list before a
    // later swap, as long as the flag is set before that call.
    std::lock_guard<std::mutex> lock(_unsentCreatesLock);
    // Requests with 0, 1 or 2 failures are sent at once. The third failure makes the count 3, and
    // the request then waits even if the flag says authenticated, which stops an endless loop of
    // immediate retries.
    if (!bAuthenticated.load() || request->sessionFailures >= kSessionFailuresBeforeWaiting) {
      printf("the session is not authenticated, folder %s is created once it is\n",
             request->folder.fileName.c_str());
      _unsentCreates.push_back(request);
      return;
    }
  }
  _server->createDir(request->folder, [this, request](int resultCode, int64_t newId,
                                                       const FileInfo& returned) {
    // The completion runs on the network thread. Building and starting a
    // handler needs _mutex, which a script-thread operation may hold while it
    // joins threads that wait for this very network thread: do it on the
    // worker pool instead.
    _workerPool->enqueue([this, request, resultCode, newId, returned] {
      onCreateFolderDone(request, resultCode, newId, returned);
    });
  });
}

// Runs after each authentication, on the network thread.
void SyncManager::sendUnsentCreates() {
  std::vector<std::shared_ptr<CreateFolderRequest>> unsent;
  {
    std::lock_guard<std::mutex> lock(_unsentCreatesLock);
    // Swapped out because sendCreateFolder takes the same non-recursive lock and may put a request
    // back; it then lands in the fresh list and not in the one being walked.
    unsent.swap(_unsentCreates);
  }
  for (const auto& request : unsent) {
    // Without the reset a request that had reached the limit would go straight back to waiting.
    request->sessionFailures = 0;
    sendCreateFolder(request);
  }
}

// Runs on the worker pool. Code 12 ends in an alert, a session failure in another send, any other
// non-zero code in the end of the process, and 0 in a new handler.
void SyncManager::onCreateFolderDone(const std::shared_ptr<CreateFolderRequest>& request,
                                     int resultCode, int64_t newId, const FileInfo& returned) {
  printf("resCode:%d\nactions:%d\n", resultCode, returned.actions);
  if (resultCode == 12) {
    NotifyChannel::instance()->alert(request->userText, "delete", request->syncId);
    return;
  }
  if (isSessionFailure(resultCode)) {
    // Not an answer about the folder: the session was not there to ask.
    printf("the folder creation did not reach the server (%d), it is sent again\n", resultCode);
    ++request->sessionFailures;
    sendCreateFolder(request);
    return;
  }
  if (resultCode != 0) exitProcess(8);

  // The local description is completed with the server's id, type and rights. L_SYNCED replaces
  // L_TO_CREATE because the folder now exists on both sides.
  FileInfo root = request->folder;
  root.fileId = newId;
  root.fileType = returned.fileType;
  root.actions = returned.actions;
  root.fileSize = request->fileSize;
  root.l_status = L_SYNCED;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // _mutex was free while the request travelled, so another call may have started this id
    // meanwhile. The row update and the "syncUpReady" alert below happen in that case too.
    if (hasHandler(request->syncId)) {
      printf("syncId %d already runs, the created folder is not started again\n", request->syncId);
    } else {
      auto handler = std::make_unique<StorageHandler>(request->syncId, root, request->localPath,
                                                      request->excludeIds, this, -1, true,
                                                      request->createTime, request->syncType);
      handler->start(false);
      insertHandler(request->syncId, std::move(handler));
    }
  }
  int32_t syncId = request->syncId;
  // The task captures copies because it may run after this method has returned. For the same
  // reason the alert below can go out before the row is updated.
  _workerPool->enqueue([this, syncId, newId, returned] {
    _db.updateSyncFolder(syncId, newId, returned, true);
  });
  NotifyChannel::instance()->alert(std::to_string(newId) + "--" + root.fileName, "syncUpReady", -1);
}

// Returns only after the handler is destroyed. No database row is touched here, and an id that is
// not running is ignored.
void SyncManager::removeASync(int32_t syncId) {
  printf("------------removeASync----------------begin\n");
  {
    std::lock_guard<std::mutex> lock(_mutex);
    destroyHandler(syncId);
  }
  printf("------------removeASync----------------end\n");
}

// Has the same effect on the manager as removeASync; the two differ in the lines they print.
void SyncManager::stopASync(int32_t syncId) {
  printf("---------stopASync------------------\n");
  {
    std::lock_guard<std::mutex> lock(_mutex);
    destroyHandler(syncId);
  }
  printf("------------stopASync----------------end\n");
}

void SyncManager::startASync(int32_t syncId) {
  printf("---------startASync--------------begin\n");
  std::lock_guard<std::mutex> lock(_mutex);
  if (hasHandler(syncId)) return;
  // The folder is read from the database again, so the new handler begins with the stored values
  // and not with those of an earlier handler.
  _db.getSyncFolderById(syncId, [this](const SyncFolder& folder) { startStoredFolder(folder); });
  printf("---------startASync--------------end\n");
}

// Reaches running handlers only: a folder ended by stopASync has left the map and needs
// startASync.
void SyncManager::resumeASync(int32_t syncId) {
  printf("---------resumeASync--------------begin\n");
  std::lock_guard<std::mutex> lock(_mutex);
  for (StorageHandler* handler : handlersSnapshot()) {
    if (handler->syncId() == syncId) {
      handler->resume();
      return;
    }
  }
  printf("---------resumeASync--------------end\n");
}

void SyncManager::confirmDeletes(int32_t syncId, bool accept) {
  std::lock_guard<std::mutex> lock(_mutex);
  for (StorageHandler* handler : handlersSnapshot()) {
    if (handler->syncId() == syncId) {
      handler->confirmDeletes(accept);
      return;
    }
  }
  printf("confirmDeletes: no running sync folder %d, ignored\n", syncId);
}

void SyncManager::startSync() {
  printf("---------startSync--------------begin\n");
  {
    std::lock_guard<std::mutex> lock(_mutex);
    for (StorageHandler* handler : handlersSnapshot()) handler->resume();
  }
  printf("---------startSync--------------end\n");
}

// Marks each running folder's status as not syncing; the handlers stay in the map with their
// threads.
void SyncManager::stopSync() {
  printf("---------stopSync------------------\n");
  std::lock_guard<std::mutex> lock(_mutex);
  for (StorageHandler* handler : handlersSnapshot())
    withStatus(handler->syncId(), [](SyncStatus& status) { status.setSyncing(false); });
}

void SyncManager::settingChanged() {
  _db.loadSettings();
  std::vector<std::string> extensions = currentSettings().extRuledOut;
  std::lock_guard<std::mutex> lock(_mutex);
  for (StorageHandler* handler : handlersSnapshot()) {
    // Each folder's database is brought in line with the new extensions before its handler is
    // resumed, so the pass that follows works with the new rules.
    handler->db().resetRuledoutFiles(extensions);
    handler->resume();
  }
}

StorageHandler* SyncManager::handlerHolding(const std::string& path) {
  for (StorageHandler* handler : handlersSnapshot()) {
    // The separator is part of the prefix: for "/a/Root" the prefix is "/a/Root/", which matches
    // "/a/Root/x" but neither "/a/Root2/x" nor "/a/Root" itself. If folders are nested, the lowest
    // sync id wins, as the snapshot is ascending.
    const std::string prefix = handler->localPath() + kPathSep;
    if (path.compare(0, prefix.size(), prefix) == 0) return handler;
  }
  return nullptr;
}

void SyncManager::dispatchToHandler(const std::string& path,
                                    const std::function<void(StorageHandler&)>& f,
                                    const char* report) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (StorageHandler* handler = handlerHolding(path)) {
    // _mutex is held and not recursive, so f must not call back into an operation that takes it.
    f(*handler);
    noteReport(handler->syncId());
  } else {
    printf("%s: %s is in no sync folder, refused\n", report, path.c_str());
  }
}

void SyncManager::noteReport(int32_t syncId) {
  withStatus(syncId, [](SyncStatus& status) { status.noteReport(); });
}

// For two synced folders R and S, R/x to R/y is one rename and one report; R/x to S/x is a rename
// for R, new content for S and a report for each; a move from outside into R is new content only.
void SyncManager::dispatchRename(const std::string& oldPath, const std::string& newPath) {
  std::lock_guard<std::mutex> lock(_mutex);
  StorageHandler* from = handlerHolding(oldPath);
  StorageHandler* to = handlerHolding(newPath);
  // The old folder takes a target outside it for a removal.
  if (from) from->renameAnItem(oldPath, newPath);
  if (to && to != from) {
    printf("renameAnItem: %s came from outside the sync folder %s: new content there\n",
           newPath.c_str(), to->localPath().c_str());
    to->createAnItem(newPath);
  }
  if (from) noteReport(from->syncId());
  if (to && to != from) noteReport(to->syncId());
  if (!from && !to)
    printf("renameAnItem: neither %s nor %s is in a sync folder, refused\n", oldPath.c_str(),
           newPath.c_str());
}

void SyncManager::touch(int32_t networkingStat) {
  int32_t beat = ++_internalBEAT;
  printf("_internalBEAT:%d, networkingStat:%d\n", beat, networkingStat);
}

// Resuming under _handlersLock keeps takeHandler from removing a handler in the middle of the
// call. The lock is released before the waiting creations are sent.
void SyncManager::onReconnected() {
  printf("reconnected....\n");
  {
    std::lock_guard<std::mutex> mapLock(_handlersLock);
    for (auto& entry : _handlers) entry.second->resume();
  }
  sendUnsentCreates();
}

// Network thread. The host hears of a cause once, when the session enters
// it; every folder's text shows it until the session is authenticated.
void SyncManager::onSessionCause(OfflineCause cause) {
  // Stops here when the cause has not changed, so repeated failures of one kind do not alert the
  // host again.
  if (!setOfflineCause(cause)) return;
  if (cause != OfflineCause::kNone) {
    printf("the session is offline: %s\n", offlineText(cause, 1));
    NotifyChannel::instance()->alert(offlineText(cause, config::languageType), "offline", -1);
  }
  // References are copied first and the updates run without _statusesLock; a record erased
  // meanwhile stays alive until its update is done.
  std::vector<std::shared_ptr<SyncStatus>> statuses;
  {
    std::lock_guard<std::mutex> lock(_statusesLock);
    for (const auto& entry : _statuses) statuses.push_back(entry.second);
  }
  for (const auto& status : statuses) {
    if (cause == OfflineCause::kNone) status->recompute();
    else status->setSyncing(false);
  }
}

// Compares the beat count once per period. With 20-minute periods, counts of 5, 9 and 9 at minutes
// 20, 40 and 60 end the process at minute 60, so a silence lasts between one and two periods
// before it is noticed.
void SyncManager::watchdogLoop() {
  auto period = std::chrono::milliseconds(_timings.watchdogPeriodMs);
  std::this_thread::sleep_for(period);
  int32_t last = _internalBEAT.load();
  // No beat at all in the first period counts as silence, and the process ends without a second
  // look.
  if (last != 0) {
    for (;;) {
      std::this_thread::sleep_for(period);
      int32_t now = _internalBEAT.load();
      if (now == last) break;
      last = now;
    }
  }
  fatalExit(2000, "_internalBEAT HAS NOT BEEN UPDATED FOR A LONG TIME\n");
}

// ---- Progress ----

void SyncManager::createStatus(int32_t syncId) {
  auto status = std::make_shared<SyncStatus>(
      syncId, [this](SyncStatus& s, bool force) { pushStatus(s, force); });
  std::lock_guard<std::mutex> lock(_statusesLock);
  _statuses[syncId] = std::move(status);
}

bool SyncManager::hasStatus(int32_t syncId) {
  std::lock_guard<std::mutex> lock(_statusesLock);
  return _statuses.count(syncId) != 0;
}

// f runs after _statusesLock is released, so a slow update of one folder does not hold up the
// others, and the local reference keeps the record alive if destroyHandler erases it. Without a
// record the update is dropped.
void SyncManager::withStatus(int32_t syncId, const std::function<void(SyncStatus&)>& f) {
  std::shared_ptr<SyncStatus> status;
  {
    std::lock_guard<std::mutex> lock(_statusesLock);
    auto it = _statuses.find(syncId);
    if (it == _statuses.end()) return;
    status = it->second;
  }
  f(*status);
}

void SyncManager::setCounts(int32_t syncId, uint32_t downloads, uint32_t uploads,
                            uint32_t folders, uint32_t renames, uint32_t deletes,
                            int64_t downloadBytes, int64_t uploadBytes, int32_t failed) {
  // Printed even when the folder has no record and the counts themselves go nowhere.
  printSyncInfo(downloads, uploads, folders, renames, deletes, downloadBytes, uploadBytes);
  withStatus(syncId, [&](SyncStatus& s) {
    s.setCounts(downloads, uploads, folders, renames, deletes, downloadBytes, uploadBytes, failed);
  });
}

void SyncManager::pushStatus(SyncStatus& status, bool force) {
  if (_statusSender) _statusSender->push(status, force);
}

void SyncManager::notifyText(int32_t syncId, const std::string& text) {
  if (_statusSender) _statusSender->notifyText(syncId, text);
}

}  // namespace tarvo
