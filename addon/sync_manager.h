// SyncManager: the one native object behind TarvoSync.
//
// It owns the main database connection, one StorageHandler per running sync
// folder, the progress record of every folder started in this process, the
// worker and status pools and the heartbeat watchdog. It is built by the
// first initialize and lives until the process ends.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/handler_owner.h"
#include "store/file_info.h"
#include "store/local_db.h"
#include "store/sync_folder.h"
#include "util/offline_cause.h"
#include "util/sync_status.h"
#include "util/thread_pool.h"

namespace tarvo {

class ServerProxy;
class StorageHandler;

// Values a test may shorten; the host's initialize never sets them.
struct ManagerTimings {
  int64_t watchdogPeriodMs = 1200000;  // 20 minutes
};

class SyncManager final : public HandlerOwner {
 public:
  explicit SyncManager(const ManagerTimings& timings = ManagerTimings());
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  // Brings the system up: libcurl, settings, notification channel, trash
  // folder, main database, account and session, pools, the stored sync
  // folders, the server session and the watchdog.
  void initialize();

  // ---- Script-thread operations (TarvoSync) ----
  void addASync(int32_t syncId, int32_t syncType, bool local2Remote, const FileInfo& record,
                const std::string& localPath, const std::vector<int64_t>& excludeIds,
                int64_t createTime);
  void removeASync(int32_t syncId);
  void stopASync(int32_t syncId);
  void startASync(int32_t syncId);
  void resumeASync(int32_t syncId);
  void startSync();
  void stopSync();
  void settingChanged();
  // Runs f on the handler whose folder holds `path` (f runs under _mutex),
  // then notes the report in the folder's status (after f: what f recorded
  // is there for the counts that take the report); f is not called when no
  // folder holds it, and the report (the host call's name, for the line) is
  // refused.
  void dispatchToHandler(const std::string& path, const std::function<void(StorageHandler&)>& f,
                         const char* report = "report");
  // A rename or move the host reports: within one folder its handler
  // records it; from one folder into another (or from outside into one) the
  // item is gone from the first and new content in the second.
  void dispatchRename(const std::string& oldPath, const std::string& newPath);
  // The host's answer to the deletions held in the folder; an unknown
  // folder is ignored with a line.
  void confirmDeletes(int32_t syncId, bool accept);
  // One counted heartbeat.
  void touch(int32_t networkingStat);

  // ---- Any thread ----
  // Calls f with the folder's progress record; nothing when there is none.
  void withStatus(int32_t syncId, const std::function<void(SyncStatus&)>& f) override;
  // Prints the "SYNC-INFO" line, then setCounts on the folder's record.
  void setCounts(int32_t syncId, uint32_t downloads, uint32_t uploads, uint32_t folders,
                 uint32_t renames, uint32_t deletes, int64_t downloadBytes, int64_t uploadBytes,
                 int32_t failed) override;
  // Builds the folder's text and queues it for the host.
  // REQUIRES: status's mutex held (called from inside an update).
  void pushStatus(SyncStatus& status, bool force);
  // Sends one status text at once on the caller's thread.
  void notifyText(int32_t syncId, const std::string& text) override;
  // Puts a fresh progress record for the folder into _statuses, replacing an
  // older one. Called by a handler when it starts.
  void createStatus(int32_t syncId) override;
  // Whether the folder has a progress record (a running handler has one).
  bool hasStatus(int32_t syncId);

  LocalDB& mainDb() override { return _db; }
  ThreadPool& workerPool() override { return *_workerPool; }
  ServerProxy* server() const override { return _server; }
  const std::string& trashPath() const { return _trashPath; }
  int32_t internalBeat() const { return _internalBEAT.load(); }
  // Sync ids of the running handlers, ascending (for tests and diagnostics).
  std::vector<int32_t> runningSyncIds();

 private:
  struct CreateFolderRequest;

  // The running handlers in ascending sync id. REQUIRES: _mutex held, which
  // keeps every one of them alive: only operations under _mutex remove them.
  std::vector<StorageHandler*> handlersSnapshot();
  // The handler whose folder holds path, or null. REQUIRES: _mutex held.
  StorageHandler* handlerHolding(const std::string& path);
  // A host report taken by the folder's handler: its status says so.
  void noteReport(int32_t syncId);
  bool hasHandler(int32_t syncId);
  // REQUIRES: _mutex held.
  void startStoredFolder(const SyncFolder& folder);
  void insertHandler(int32_t syncId, std::unique_ptr<StorageHandler> handler);
  std::unique_ptr<StorageHandler> takeHandler(int32_t syncId);
  void destroyHandler(int32_t syncId);

  // Sends the create-folder request of a local-to-cloud addASync now, or
  // keeps it in _unsentCreates until the session is authenticated.
  void sendCreateFolder(const std::shared_ptr<CreateFolderRequest>& request);
  void sendUnsentCreates();
  void onCreateFolderDone(const std::shared_ptr<CreateFolderRequest>& request, int resultCode,
                          int64_t newId, const FileInfo& returned);
  void onReconnected();
  void onSessionCause(OfflineCause cause);
  void watchdogLoop();

  const ManagerTimings _timings;
  LocalDB _db;                   // owned: the main database "db.sqlite"
  ServerProxy* _server = nullptr;  // not owned: process-wide, never destroyed

  // Held by every script-thread operation for its whole length, including
  // the handler operations it calls (start, destruction, f of dispatch).
  std::mutex _mutex;
  // Guards the structure of _handlers only, and is held briefly: the server
  // connection's network thread takes it (never _mutex) to resume handlers,
  // so it never waits for a script-thread operation that may be joining a
  // handler whose threads wait for that network thread. Taken after _mutex.
  std::mutex _handlersLock;
  std::map<int32_t, std::unique_ptr<StorageHandler>> _handlers;  // owned

  // _statuses has its own lock: withStatus runs on many threads, and stopSync
  // calls it while holding _mutex. Records are shared so that an update in
  // progress keeps its record alive when a restart replaces it.
  std::mutex _statusesLock;
  std::map<int32_t, std::shared_ptr<SyncStatus>> _statuses;

  // Create-folder requests waiting for an authenticated session. Its lock is
  // taken on the script thread, the worker pool and the network thread.
  std::mutex _unsentCreatesLock;
  std::vector<std::shared_ptr<CreateFolderRequest>> _unsentCreates;

  std::string _trashPath;
  std::string _notifyUrl;
  std::atomic<int32_t> _internalBEAT{0};
  std::thread _watchdog;  // owned; never joined (it ends the process or runs until exit)

  // Owned; created by initialize and kept until the process ends.
  std::unique_ptr<ThreadPool> _workerPool;
  std::unique_ptr<ThreadPool> _statusPool;
  std::unique_ptr<StatusSender> _statusSender;
};

}  // namespace tarvo
