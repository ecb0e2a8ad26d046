// The progress record of one sync folder, and the pushes that carry its text
// to the host.
//
// The engine, the database layer and the transfers change a record through
// SyncManager::withStatus(syncId, f), f being one of the updates below. Most
// updates then push: they call the record's _owner (the manager's pushStatus)
// with the record and a force flag, inside the update and with _mutex held.
// The push only queues, so the lock is held briefly.
//
// How the manager wires it:
//
//   // initialize, step 9 (the manager is never destroyed):
//   _statusPool = std::make_unique<ThreadPool>(1);
//   _statusSender = std::make_unique<StatusSender>(*_statusPool, _notifyUrl);
//
//   void SyncManager::pushStatus(SyncStatus& status, bool force) {
//     _statusSender->push(status, force);  // throttle, text, queue the send task
//   }
//   void SyncManager::notifyText(int32_t syncId, const std::string& text) {
//     _statusSender->notifyText(syncId, text);  // at once, on the caller's thread
//   }
//   // a handler starting for syncId puts a fresh record into _statuses:
//   std::make_unique<SyncStatus>(
//       syncId, [this](SyncStatus& s, bool force) { pushStatus(s, force); });
//   // the engine's setCounts goes through a manager operation that logs first:
//   printSyncInfo(downloads, uploads, folders, renames, deletes, downBytes, upBytes);
//   withStatus(syncId, [&](SyncStatus& s) { s.setCounts(downloads, ..., failed); });
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/thread_pool.h"

namespace tarvo {

class SyncStatus {
 public:
  // The manager's pushStatus. Runs inside the update, with _mutex held; must
  // not call back into the record's updates.
  using PushStatus = std::function<void(SyncStatus& status, bool force)>;

  SyncStatus(int32_t syncId, PushStatus owner);
  SyncStatus(const SyncStatus&) = delete;
  SyncStatus& operator=(const SyncStatus&) = delete;

  // ---- Updates. Counters never go below 0 through them. ----
  void addDownload(int64_t bytes);       // unforced push
  void addUpload(int64_t bytes);         // unforced push
  // The size is not used. A push only when something was pending; forced
  // when the folder is idle afterwards.
  void downloadDone(int64_t size);
  void uploadDone(int64_t size);
  void countFolderToCreate();            // unforced push
  void folderCreated();                  // unforced push when one was pending
  void countRename();                    // unforced push
  void renameDone();                     // unforced push when one was pending
  void countDelete();                    // unforced push
  void countHeldUpload();                // no push
  void addDownloaded(int64_t bytes);     // also marks syncing; unforced push
  void addUploaded(int64_t bytes);       // also marks syncing; unforced push
  void subUploaded(int64_t bytes);       // unforced push
  // Replaces the counters (transferred bytes and held uploads become 0);
  // forced push.
  void setCounts(uint32_t pendingDownloads, uint32_t pendingUploads, uint32_t foldersToCreate,
                 uint32_t toRename, uint32_t toDelete, int64_t downloadBytes, int64_t uploadBytes,
                 int32_t failed);
  void recompute();                      // syncing = not idle; forced push
  void setParsing(bool flag);            // forced push
  void setParseCounts(uint32_t files, uint32_t folders);  // forced push
  void setSyncing(bool flag);            // forced push
  // Items whose deletion waits for the host's answer; forced push. Kept by
  // setCounts: while any are held the text never says synchronized.
  void setHeldDeletes(uint32_t items);
  // The host reported a change and the engine has taken it; forced push.
  // Until a database check has counted what it brought (countedReports),
  // the text never says synchronized.
  void noteReport();
  // The reports noted so far: read before the counts meant to cover them.
  uint64_t reportsNoted();
  // A database check that read its counts after reportsNoted() gave `noted`
  // has counted those reports; forced push when that was news.
  void countedReports(uint64_t noted);

  // ---- For the push. REQUIRES: _mutex held (the push runs inside an update). ----

  // False when an unforced push comes less than 3 s after the last push that
  // went out (a clock that went back counts as less); otherwise records now
  // as the last push and returns true.
  bool takePushSlot(bool force, int64_t nowSeconds);
  // No downloads or folder creations, renames or deletions pending, and
  // every pending upload held back.
  bool isIdle() const;

  int32_t syncId() const { return _syncId; }
  uint32_t foldersToCreate() const { return _foldersToCreate; }
  uint32_t toRename() const { return _toRename; }
  uint32_t toDelete() const { return _toDelete; }
  uint32_t heldDeletes() const { return _heldDeletes; }
  uint32_t pendingDownloads() const { return _pendingDownloads; }
  int64_t downloadBytes() const { return _downloadBytes; }
  int64_t downloaded() const { return _downloaded; }
  uint32_t pendingUploads() const { return _pendingUploads; }
  uint32_t heldUploads() const { return _heldUploads; }
  int64_t uploadBytes() const { return _uploadBytes; }
  int64_t uploaded() const { return _uploaded; }
  uint32_t parsedFiles() const { return _parsedFiles; }
  uint32_t parsedFolders() const { return _parsedFolders; }
  int32_t failed() const { return _failed; }
  bool bSyncing() const { return _bSyncing; }
  bool bParsing() const { return _bParsing; }
  uint64_t reportsNotedLocked() const { return _reportsNoted; }
  bool reportsWaiting() const { return _reportsCounted != _reportsNoted; }
  // Held by every update while it changes the record and pushes.
  std::mutex& mutex() { return _mutex; }

 private:
  PushStatus _owner;
  const int32_t _syncId;
  std::mutex _mutex;
  // All below guarded by _mutex.
  int64_t _lastPush = 0;  // seconds since 1970 of the last push that went out
  uint32_t _foldersToCreate = 0;
  uint32_t _toRename = 0;
  uint32_t _toDelete = 0;
  uint32_t _heldDeletes = 0;
  uint32_t _pendingDownloads = 0;
  int64_t _downloadBytes = 0;  // the current download batch
  int64_t _downloaded = 0;
  uint32_t _pendingUploads = 0;
  uint32_t _heldUploads = 0;   // new versions held back: the file is open elsewhere
  int64_t _uploadBytes = 0;    // the current upload batch
  int64_t _uploaded = 0;
  uint32_t _parsedFiles = 0;
  uint32_t _parsedFolders = 0;
  int32_t _failed = 0;
  bool _bSyncing = false;
  bool _bParsing = false;
  uint64_t _reportsNoted = 0;
  uint64_t _reportsCounted = 0;  // at most _reportsNoted
};

// "SYNC-INFO:%u, %u, %u, %u, %u, %llu, %llu\n": the manager prints it before
// passing the same values (and the failure count) to setCounts.
void printSyncInfo(uint32_t pendingDownloads, uint32_t pendingUploads, uint32_t foldersToCreate,
                   uint32_t toRename, uint32_t toDelete, int64_t downloadBytes,
                   int64_t uploadBytes);

// Turns pushes into "setSyncStatus" requests, sent in push order by the
// single worker of the manager's status pool.
class StatusSender {
 public:
  using Clock = std::function<int64_t()>;          // whole seconds since 1970
  using Sleep = std::function<void(int millis)>;

  // statusPool: one worker, not owned; queued send tasks keep what they need
  // alive, so the pool may outlive the sender. Tests pass a clock and a
  // sleep; the engine uses the real ones.
  StatusSender(ThreadPool& statusPool, std::string notifyUrl, Clock clock = {}, Sleep sleep = {});
  StatusSender(const StatusSender&) = delete;
  StatusSender& operator=(const StatusSender&) = delete;

  // The body of SyncManager::pushStatus. REQUIRES: status's _mutex held.
  // Unless throttled, builds the text in config::languageType and queues the
  // send task with the sync id, the syncing flag, the text, force and the
  // failure count.
  void push(SyncStatus& status, bool force);

  // The body of SyncManager::notifyText: one request at once on the caller's
  // thread, syncing true and failed 0; the idle flag is neither read nor set.
  void notifyText(int32_t syncId, const std::string& text);

 private:
  struct Message {
    int32_t syncId;
    bool syncing;
    std::string text;
    bool force;
    int32_t failed;
    bool settled;      // the text says synchronized
    uint64_t reports;  // the folder's reports noted when the text was built
  };
  // Shared by the sender and its queued send tasks.
  struct Channel {
    std::string notifyUrl;
    Sleep sleep;
    // Whether the last text sent had syncing false. Used only by the status
    // pool's worker.
    bool bLastSentIdle = false;
    std::mutex mutex;
    // Guarded by mutex: each folder's reports noted in its last text built.
    std::map<int32_t, uint64_t> reportsNoted;
  };
  static void send(Channel& channel, const Message& message);  // on the pool's worker
  // A "synchronized" built before a report the host has made since: the
  // text of that report is queued behind it and goes instead.
  static bool overtaken(Channel& channel, const Message& message);

  ThreadPool& _statusPool;
  const Clock _clock;
  const std::shared_ptr<Channel> _channel;
};

}  // namespace tarvo
