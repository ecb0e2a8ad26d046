// StorageHandler: keeps one sync folder in step, one local folder with one
// cloud folder.
//
// Its owner (the sync manager, through HandlerOwner) builds it, starts it,
// resumes it, hands it the changes the host reports, and destroys it, which
// joins every thread it started.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/delete_guard.h"
#include "engine/given_up_retry.h"
#include "engine/handler_owner.h"
#include "engine/reply_inbox.h"
#include "engine/task_queue.h"
#include "util/fs.h"
#include "store/file_info.h"
#include "store/local_db.h"
#include "store/local_db_owner.h"
#include "transfer/transfer_owner.h"

namespace tarvo {

class ServerProxy;
class StorageHandler;

// Lets late replies find out whether their handler still exists.
struct RemoteGuard {
  std::recursive_mutex lock;
  StorageHandler* handler;  // not owned; null once the handler is being destroyed
};

// Runs f(handler) unless the handler is being destroyed. Every server reply
// and pool job that reaches a handler goes through here. The lock is
// recursive: a refused request calls back at once, inside f.
template <class F>
void withLiveHandler(const std::shared_ptr<RemoteGuard>& guard, F&& f) {
  std::lock_guard<std::recursive_mutex> lock(guard->lock);
  if (guard->handler) f(guard->handler);
}

class TransferRunner;

// Where a listed cloud item stands locally.
enum class Placement {
  kPlaced,         // applied, unless a local link stood in the way
  kNameRefused,    // its name, or one on its way, can never be a local name
  kNotHere,        // its path does not lead into the sync folder
  kBelowRefused,   // inside a folder refused for its name
  kParentUnknown,  // a folder on its way is not in the database yet
  kPathHeld,       // another cloud item's record still holds its local path
};

// What a synced file's disk holds that its record does not know yet.
enum class UnreportedChange { kNone, kRemoved, kEdited };

class StorageHandler final : public LocalDBOwner, public TransferOwner {
 public:
  // firstSyncTime 0 is taken as unknown (-1). createdNow: the cloud folder
  // was created by this system just now, so the database is initialised with
  // the root and the root's marker file is written.
  StorageHandler(int32_t syncId, const FileInfo& rootInfo, const std::string& localPath,
                 const std::vector<int64_t>& excludeIds, HandlerOwner* manager,
                 int64_t firstSyncTime, bool createdNow, int64_t createTime, int32_t syncType);
  // Stops the task thread and the parse threads and joins them, then closes
  // both connections.
  ~StorageHandler();
  StorageHandler(const StorageHandler&) = delete;
  StorageHandler& operator=(const StorageHandler&) = delete;

  // Creates the progress record and starts the task thread. stored: the sync
  // folder comes from the database (a full scan may run first).
  void start(bool stored);
  // Wakes the task thread at once with an empty item.
  void resume();

  int32_t syncId() const { return _syncId; }
  const std::string& localPath() const { return _localPath; }
  const std::string& trashDir() const { return _trashDir; }
  // The connection of the host-call handlers (script thread).
  LocalDB& db() { return *_db; }

  // ---- Changes the host reports (script thread, under the manager's lock) ----
  void createAnItem(const std::string& path);
  void newVersion(const std::string& path);
  void renameAnItem(const std::string& oldPath, const std::string& newPath);
  void removeAnItem(const std::string& path);
  // The host's answer to held deletions: accept carries them out, otherwise
  // they are taken back. Ignored (with a line) when nothing is held.
  void confirmDeletes(bool accept);

  // ---- Local scan ----
  // The full scan of the sync folder, on the task thread with _dbTask.
  void checkLocal_FS();
  // Records the item at absPath and everything below it. purpose 0: every
  // item; 1: only items the database does not know. counter counts records
  // made. In the full scan (db is _dbTask), a folder below it that was
  // moved there keeps its record instead.
  void parseFolder(LocalDB& db, const std::string& absPath, int purpose,
                   const FileInfo& parentInfo, int64_t batchId, int32_t* counter);
  // Whether absPath is a folder whose marker names a record of another path
  // that is not there any more (the recorded folder was moved to absPath),
  // or a live record of this very path.
  bool movedHere(LocalDB& db, const std::string& absPath);
  // Whether the file at absPath has a cloud file's record there whose rename
  // or move is still to be sent (into a folder the cloud then removed), and
  // which record.
  bool keptMovedFile(LocalDB& db, const std::string& absPath, FileInfo* record);
  // Records a local rename or move of a known record to newPath.
  void recordRenameMove(LocalDB& db, FileInfo* record, const std::string& newPath);
  // A synced file moved into a folder made just before is met by the new
  // folder's walk first and recorded there as new (atNew). When the report of
  // the move follows, atNew gives way: the cloud item is moved, not copied.
  // Fills atOld with the record that moves. Host's thread, inside _db's
  // transaction.
  bool movedFileRecordedAsNew(const FileInfo& atNew, const std::string& oldPath, FileInfo* atOld);

  // Absolute path of a stored relative path, and back.
  std::string absolutePath(const std::string& relPath) const override;
  std::string syncRoot() const override { return _localPath; }
  std::string relativePath(const std::string& absPath) const;

  // TransferOwner: what the transfers of this sync folder need. Called on the
  // task thread (inside the runner's passes), quitting() on any thread.
  bool quitting() const override { return _bQuit.load(); }
  int32_t transferSyncId() const override { return _syncId; }
  LocalDB& taskDb() override { return *_dbTask; }
  void withStatus(const std::function<void(SyncStatus&)>& f) override;
  void alert(const std::string& text, const std::string& action) override;
  void fileLocked(int64_t fileId) override;
  void uploadTargetGone(const FileInfo& record) override;
  bool startDownload(const FileInfo& record) override;
  bool clearForDownload(const FileInfo& record, const std::string& incomingDigest) override;
  std::string keepCloudVersionCopy(const FileInfo& record, const std::string& tempPath) override;
  void sendUploadsCompleted(int count, const int64_t* fileIds) override;
  // Takes the next items to create (the database check's following ones
  // too) while the pass's uploads run, a few at a call.
  bool topUpTransfers() override;

  // Transfers given up in this handler's life.
  int32_t failures() const { return _failures.load(); }

  // LocalDBOwner: the database layer's view of this sync folder. Called on
  // whichever thread uses one of the connections.
  int64_t rootFileId() override { return _rootInfo.fileId; }
  std::string uniqueId() override { return _uniqueId; }
  void addFailure() override { ++_failures; }
  void addDownload(int32_t syncId, int64_t bytes) override;
  void addUpload(int32_t syncId, int64_t bytes) override;
  void downloadDone(int32_t syncId, int64_t bytes) override;
  void uploadDone(int32_t syncId, int64_t bytes) override;
  void countFolderToCreate(int32_t syncId) override;
  void folderCreated(int32_t syncId) override;
  void countDelete(int32_t syncId) override;

 private:
  // False (with a line, and the host's "folderMissing" alert once until it
  // is back) when a sync folder that has synced before is missing,
  // unreadable, or lacks its root marker; db is the caller's connection.
  bool syncFolderInPlace(LocalDB& db);

  // After the database was found damaged and replaced (the old file is at
  // movedTo): tells the host, stores the root again and has the next pass
  // list the whole folder, then compare the disk with it.
  void restartFromEmptyDatabase(const std::string& movedTo);
  // Stores the root in an empty database and has the next pass list the
  // whole folder, then compare the disk with it.
  void storeRootAndListAgain();

  void taskThread(bool stored);
  // One iteration's wait and pop; false when nothing was taken.
  bool waitForItem(size_t startSize, TaskItem* item, bool* endThread);
  void idlePass();
  void reportPendingCounts(int32_t failed);

  // Scheduling (scheduling.cc): pending states into work.
  void checkLocal_DB();
  // Queues the next items to create in the cloud, at most
  // kMaxQueuedCreates; `more` leaves out those queued since the last
  // database check, which starts over (an item that failed waits for it).
  void queueCreates(bool more);
  static constexpr size_t kMaxQueuedCreates = 1000;
  void lockAndRenamePass(const FileInfo& record);
  // A rename the cloud took: settles the record, or queues the move to the
  // folder its path lies in.
  void moveAfterRename(const FileInfo& sent);
  // Whether a folder's move waits for a rename or move of a folder above it
  // (move_order.cc); the next database check queues it again.
  bool waitsForMoveAbove(const FileInfo& f);
  void sendLock(const FileInfo& record, const std::string& absPath, bool lock);
  void handleTaskItem(const TaskItem& item);
  // Right before a removal goes: the merge takes what the cloud changed
  // since the last listing. False when the removal gave way, or the cloud
  // could not be asked (the next database check queues it again).
  bool removalStillDue(const FileInfo& sent);
  // Whether a removal found or weighed for the record gives way: the record
  // waits for cloud content (or is not this side's to remove). Tells the host
  // of a version that comes back.
  bool removalGivesWay(const FileInfo& record);
  void createInCloud(FileInfo record);
  // Counts one more refused add of a new folder; tells the host once.
  void noteFolderAddRefused(const FileInfo& folder, const std::string& absPath, int code);
  // settledBy: the result codes that end the wait as an answer of success
  // does (the item is settled by them); any other code waits out the pause.
  void waitForServer(const std::function<void(const std::function<void(int)>&)>& send,
                     std::vector<int> settledBy = {0});
  // A result callback for a server request: apply is posted to _replies for
  // the task thread unless the handler is being destroyed by then;
  // done(code) runs in any case, on the network thread.
  std::function<void(int)> whileLive(const std::function<void(int)>& done,
                                     std::function<void(StorageHandler*, int)> apply);
  void enqueueUpload(const FileInfo& record);
  void scanPendingDownloads();
  // Items set aside for a missing local parent: fetched again once the
  // parent is there, the host told once while it is not.
  void settleWaitingForParent();
  void reportWaitingForParent(const FileInfo& record);
  void runTransfers();
  int refreshInterval();

  // Local scan (local_scan.cc)
  void fullScan();
  void compareEntry(const std::string& path, const FileInfo& parent, int32_t* counter);
  // Whether an item recorded on disk below the folder at relPath is gone.
  bool recordedItemGoneBelow(const std::string& relPath);
  void compareFile(std::string absPath, std::string relPath, const PathStatus& st,
                   const FileInfo& parent);
  void compareFolder(const std::string& absPath, const std::string& relPath,
                     const FileInfo& parent, int32_t* counter);
  FileInfo createRecord(LocalDB& db, const std::string& absPath, int64_t mTime, bool folder,
                        const FileInfo& parent, int64_t batchId, int64_t size);
  void reportScanProgress();
  void markVisited(int64_t id);
  // Compares the remembered paths whose records are settled (task thread).
  void lookAgainPass();
  // Download temporary files (stray_temps.cc). The walks note the ones they
  // meet (any thread); removeStrayTemps removes those no record waits to
  // download at their place and version. REQUIRES for it and
  // downloadWaitsIn: the task thread, outside the runner's passes.
  void noteTempFile(const std::string& absPath);
  void removeStrayTemps();
  bool downloadWaitsIn(const std::string& tempPath, const std::string& target, int32_t version);
  void storeLastParseTime();

  // Host-reported changes (host_changes.cc)
  // True when the handler quits, a full scan runs, or the sync folder is not
  // in place (checked with the script thread's connection); during a scan
  // the reported paths are remembered to be looked at again after it.
  bool ignoresHostCall(const std::string& path, const std::string& otherPath = "");
  // Remembers a local path (relative) whose change could not be recorded
  // yet: the idle pass compares it with its record once that is settled.
  // afterBurst: in the pass after the host's burst of reports (see
  // tookQuietReport), not at once. Any thread.
  void lookAgainLater(const std::string& relPath, bool afterBurst = false);
  void wakeIfImmediate();
  // A host report that recorded nothing (mostly the watcher seeing what the
  // engine itself just wrote). The host counts a report as not taken until
  // the engine's next status, so one must follow; but a burst of ten
  // thousand must not wake the task thread ten thousand times, each waking
  // a pass that competes with the next reports for the database. The thread
  // runs one idle pass, whose status tells the host, once the burst has been
  // quiet for kQuietReportsSettle. Script thread.
  void tookQuietReport();
  // When that pass is due; max() when no quiet report waits for it.
  std::chrono::steady_clock::time_point quietReportsDue() const;  // any thread
  // Sets _bNeedReparse and wakes the task thread: its next idle pass scans.
  void requestFullScan();
  // After a transaction endT rolled back: says what was not recorded, and
  // the full scan records it again.
  void rescanAfterRollback(const char* what, const std::string& path);
  void joinFinishedParseThreads();
  bool insideParsedFolder(const std::string& path);
  // True when the reported path is a file its record holds as it is, so
  // there is nothing to record. REQUIRES: as outgoing_createAnItem.
  bool reportedFileUnchanged(const std::string& path);
  // REQUIRES: path is a visible item of the folder (isVisibleBelow), as
  // every host call checks first.
  long outgoing_createAnItem(const std::string& path, FileInfo* parentOut);
  void recordChangedFile(const std::string& path, const FileInfo& existing, const PathStatus& st,
                         bool wake);
  void recordRemoval(const std::string& path, FileInfo existing);
  void parseThreadBody(const std::string& path, const FileInfo& parent, int64_t startTime);

  // Conflicts (conflict.cc). Moves the changed local file at relPath aside
  // to a conflict copy beside it and tells the host. pending: the record of
  // a local item the cloud does not know yet, which moves with its content;
  // null: the copy gets a new record of its own under the cloud folder
  // parentId. Either way the copy is then uploaded as a new file. Returns the
  // copy's relative path; empty when the file could not be moved (it stays).
  std::string keepAsConflictCopy(LocalDB& db, const std::string& relPath, int64_t parentId,
                                 const FileInfo* pending);
  // A free conflict-copy path beside relPath (on disk and in the records).
  std::string conflictCopyPath(LocalDB& db, const std::string& relPath);
  // Records the file at copyRel as a new local file under the cloud folder
  // parentId, to be uploaded.
  void recordNewCopy(LocalDB& db, const std::string& copyRel, int64_t parentId);
  // A folder at the cloud file record's path goes aside to a conflict copy
  // of its name, to be scanned and uploaded anew; true when the path is free.
  bool keepFolderInFileWay(const FileInfo& record);
  // Before the cloud's side replaces or removes the record's local file
  // (task thread, or the merge): a change found there is kept as a conflict
  // copy. True when the path is clear for the cloud's side.
  bool keepLocalChange(const FileInfo& record, const std::string& incomingDigest = "");
  // The listed new cloud file `item` meets a local file at its path that the
  // cloud does not know (pending: its record; null: untracked). The same
  // content is taken over as synced without a transfer; other content goes
  // aside as a conflict copy; content the listing does not name is left to
  // the download's comparison. True when the item is recorded; false leaves
  // recording it (as item.l_status says) to the caller.
  bool meetLocalFile(FileInfo& item, const FileInfo* pending);
  // Before the folder's local tree leaves for the cloud's removal (or a
  // withdrawn view right): the files exactly as last synced go to the trash,
  // everything else stays live with the folders holding it. Removed: a
  // changed file is kept as a conflict copy, and the kept tree is recorded
  // as new local items that go up again. Withdrawn: it stays local, its
  // records as they are, and the host is told. False when nothing is kept:
  // the caller trashes the folder whole.
  bool keepFolderChanges(const FileInfo& folder, bool withdrawn);
  // Records a folder removed in the cloud that stays here for hidden items
  // of the user's alone: not synced, neither sent up nor deleted.
  void keepRemovedFolder(const FileInfo& folder);
  // A folder so kept whose hidden items the user removed goes as the cloud
  // removed it; its record goes too (with the folder, if the user removed
  // that).
  void releaseKeptFolders();
  // Records the user's removal of the item at record's path (found missing
  // by a scan or reported by the host). A folder still waiting for cloud
  // content (a new item, a new version) keeps that content: it is fetched
  // again with it, and what else it held is removed in the cloud item by
  // item; the host is told.
  void recordLocalRemoval(LocalDB& db, const FileInfo& record);
  // The removed folder's part of recordLocalRemoval, for each level below.
  void keepContentToFetch(LocalDB& db, const FileInfo& folder);
  // Below a folder that never reached the cloud, the items that did (moved
  // into it since) are removed in the cloud, not just forgotten.
  void removeCloudItemsBelow(LocalDB& db, const FileInfo& folder);
  // Those items, topmost first: what the removal of such a folder deletes in
  // the cloud, and what the guard weighs of it.
  void cloudItemsBelow(LocalDB& db, const FileInfo& folder, std::vector<FileInfo>* out);
  // A folder that never reached the cloud, gone from disk: removed as the
  // user's removal (weighed by the guard) rather than only forgotten.
  void removeGoneNewFolder(const FileInfo& folder);
  // The merge's side of the same rule, for cloud content listed only after
  // the removal was recorded: the rows below the folder are gone by then, so
  // what the user had in it is not known any more. A live item listed below
  // a folder whose removal is still to be sent withdraws that removal: the
  // folder is fetched again and listed whole, and the host is told.
  // readRemovalsToSend reads those folders at the start of a listing page.
  void readRemovalsToSend();
  void withdrawRemovalAbove(const FileInfo& listed);

  // The guard against mass deletion (delete_guard.cc). Task thread, and the
  // merge while the task thread sleeps, unless said otherwise.
  bool guardOn() const;  // any thread
  void loadHeldDeletes();
  // The live items at and below the records, counted once (tops keeps the
  // topmost records only).
  int64_t itemsToDelete(std::vector<FileInfo>* tops);
  // The live records of the side's deletions in `state`; rows (if given)
  // gets the table rows, found or not.
  std::vector<FileInfo> heldRecords(DeleteSide side, HeldState state, std::vector<HeldDelete>* rows);
  // Recounts the held items for the status; tell: the host is asked again.
  void refreshHeldCount(bool tell);
  void holdDeletes(const std::vector<FileInfo>& records, DeleteSide side);
  // Takes out of removals what the guard holds (earlier held items, or all
  // of this look's when they reach the thresholds). wholeScan: the removals
  // are every missing item, so a held item not among them is back.
  void guardLocalRemovals(std::vector<FileInfo>* removals, bool wholeScan);
  // Script thread: true when the reported removal of the record waits to be
  // weighed with the others of its burst.
  bool deferReportedRemoval(const FileInfo& record);
  uint32_t reportedRemovalCount();  // any thread
  // When the reported removals are to be weighed; max() when there are none.
  std::chrono::steady_clock::time_point reportedRemovalsDue();  // any thread
  void weighReportedRemovals();
  // The merge: true when the listed removal of a local item waits to be
  // weighed (or is held) instead of being carried out now.
  bool holdCloudRemoval(const FileInfo& item, const FileInfo& local);
  // After a polling pass: the listed removals are carried out or held.
  void weighCloudRemovals();
  void applyCloudRemovals(const std::vector<HeldDelete>& rows);
  // Carries out the host's answer, if one came.
  void settleHeldDeletes();
  // The held deletions as the table has them again, after a rollback took
  // back what the sets had taken in.
  void reloadHeldDeletes();

  // Remote updates (remote_updates.cc). A round's completion: 1 when it
  // ended normally, 0 otherwise.
  using RoundDone = std::function<void(int32_t)>;
  // The polling rounds of one idle pass: the whole folder, then every folder
  // of itemsInNeed. Task thread only; returns while no reply runs. True when
  // the whole folder's round ended normally.
  bool pollingPass();
  // Starts one round and sleeps on _remoteCond until it completed or the
  // handler quits; the round's completion code (0 when quitting).
  int32_t runRound(int64_t folderId);
  void pollFolder(int64_t folderId, RoundDone done);
  void getAllTouchedItemsByFolder(int64_t folderId, const std::string& lastPath, RoundDone done);
  void onModifyTimeReply(json_t* reply, int64_t folderId, RoundDone done);
  void onListingReply(json_t* reply, int64_t folderId, RoundDone done);
  void alertRootGone(int resultCode);
  void noteRootActions(int32_t rootActions);
  void notifyFetching();
  // What the merge does with an item that was not placed.
  void noteUnplaced(const FileInfo& listed, Placement placement);
  void reportNotSynced(const FileInfo& listed);

  // Folders uploads were refused for as gone (gone_target.cc): each is
  // listed, and the folders above it while they are gone too; the topmost
  // one gone is made again with all it holds here. Task thread only.
  void remakeGoneFolders();
  // Records the local tree of the cloud folder `gone` anew below its live
  // cloud parent, to be created and uploaded.
  void remakeGoneFolder(const FileInfo& gone, const FileInfo& parent);

  // Applying one listed item (remote_merge.cc)
  Placement applyRemoteItem(FileInfo item, bool inMiddle);
  void applyKnownItem(FileInfo& item, const FileInfo& local, bool inMiddle);
  void applyNewItem(FileInfo& item, const std::string& serverPath);
  // The live record of another cloud item at the item's local path under its
  // cloud name, if any.
  bool pathHeldByOther(const FileInfo& item, FileInfo* holder);
  // Where names differ only by case on disk (Windows), the record in the
  // new cloud item's folder whose name is one with the item's.
  bool caseTwinOf(const FileInfo& item, FileInfo* twin);
  void applyRights(const FileInfo& item, const FileInfo& local, bool inMiddle);
  void restoreItem(const FileInfo& item, const FileInfo& local);
  // The file `item`, removed here and not yet in the cloud, got a newer
  // cloud version: its record is live again (the version step then fetches
  // it) and the host is told.
  void keepFileRemovedHere(const FileInfo& item);
  // The host hears that the deletion of absPath gave way to a cloud change.
  void tellRemovalGaveWay(const std::string& absPath);
  // A cloud rename or move of a file (unreported_change.cc): a local change
  // the watcher has not told of yet is read off the disk before the record
  // takes the new path, where the late report no longer finds it, and kept
  // after: a removal gives way (the file comes down under its new path), an
  // edit goes up as a new version of the moved item. `local` follows.
  UnreportedChange unreportedChange(const FileInfo& local);
  void keepUnreportedChange(UnreportedChange change, const FileInfo& item, FileInfo* local);
  // A cloud rename or move of a synced item whose new folder is not on disk
  // here (place_kept_here.cc): the item stays at its record's path and the
  // record turns into a local rename or move still to send, which puts it
  // back there in the cloud; the host is told. False, touching nothing, when
  // the item is not on disk as recorded or the folder is there (another
  // failure: the record keeps its path as it was). `local` follows.
  bool keepPlaceHere(const FileInfo& item, FileInfo* local);
  // A rename or move answered "gone" by the cloud: an item still on disk
  // here is recorded anew by the next scan and goes up again; a record
  // without one goes as a removal.
  void placeGoneInCloud(const FileInfo& sent);
  Placement parsePath(FileInfo* item);
  // The cloud names lead to where the folders were when last synced; a
  // folder whose local rename or move (of its own or of a folder above it)
  // has not reached the cloud yet is at its record's path, and so is what
  // the cloud puts in it.
  void placeBelowLocalParent(FileInfo* item);
  // False when relPath, or a folder on the way to it below the sync folder,
  // is a symbolic link on disk.
  bool linkFreePath(const std::string& relPath) const;
  // False when the folder is not there (a link on the way, or it could not
  // be made: the record stays to be fetched and the next pass tries again).
  bool createLocalFolder(const std::string& absPath, const FileInfo& record);
  // A regular file at the folder record's path is a local change: it goes
  // aside to a conflict copy.
  void keepFileInFolderWay(const FileInfo& record);
  // The line for a folder not made, and the host's alert: "notSynced" once
  // per folder for a state that users clear, "exit" for a fault of the disk.
  void folderNotCreated(const std::string& absPath, const FileInfo& record, int error);
  // False when the item is still in place (a link on the way, or the move
  // failed); true when it is in the trash or was not on disk.
  bool moveToTrash(const FileInfo& record);
  void restoreFromTrash(const FileInfo& record);
  bool renameLocal(const FileInfo& local, const FileInfo& item);
  // Moves the item at absPath into the trash under the record's file id (a
  // free variant of it when that name is taken); nothing else removes a
  // local item for the cloud's sake.
  bool putInTrash(const std::string& absPath, int64_t fileId);
  std::string trashEntry(int64_t fileId) const;

 public:
  // The temporary file a download of the record writes before it replaces
  // the record's file.
  std::string tempPath(const FileInfo& record) const;

 private:

  const int32_t _syncId;
  const int32_t _syncType;
  std::string _uniqueId;
  const int64_t _createTime;
  // Owned. Used by the host-call handlers on the script thread.
  std::unique_ptr<LocalDB> _db;
  // Owned. Used only by the task thread, and by the remote merge while the
  // task thread sleeps on _remoteCond. Replies to the task thread's requests
  // write through it from the task thread only: they go by _replies.
  std::unique_ptr<LocalDB> _dbTask;
  // Outcomes of server replies, applied by the task thread (waitForServer,
  // and every turn of its loop).
  ReplyInbox _replies;
  HandlerOwner* const _manager;  // not owned; outlives every handler
  ServerProxy* const _server;   // not owned; process-wide

  std::atomic<bool> _bQuit{false};
  // The host was told the sync folder is not in place; cleared once it is.
  std::atomic<bool> _folderMissingTold{false};
  std::atomic<int32_t> _failures{0};
  FileInfo _rootInfo;
  const std::vector<int64_t> _excludeIds;
  const std::string _localPath;
  std::string _parentDir;
  std::string _trashDir;

  std::atomic<int> _interval{0};          // seconds
  std::atomic<int> _serverInterval{-1};   // seconds; -1 until the server sends one
  std::atomic<bool> _bNeedReparse{false};
  int64_t _firstSyncTime = -1;
  std::atomic<int64_t> _lastParseTime{0};

  // The running full scan: set while it runs, the host-call handlers keep away.
  std::atomic<bool> _bParsingLocal{false};
  uint32_t _scanFiles = 0;    // task thread only
  uint32_t _scanFolders = 0;  // task thread only
  int64_t _lastScanReport = 0;
  // Rows met by the running full scan. Guarded by _visitedLock: parse threads
  // and host calls add the records they create as well.
  std::mutex _visitedLock;
  std::set<int64_t> _visitedIds;

  // Quiet reports (tookQuietReport) the host has had no status since, and
  // the time of the last one (steady clock, nanoseconds since its epoch).
  std::atomic<bool> _quietReportsUntold{false};
  std::atomic<int64_t> _lastQuietReport{0};

  // Paths to look at again (lookAgainLater), relative.
  std::mutex _lookAgainLock;
  std::set<std::string> _lookAgain;  // guarded by _lookAgainLock
  // Download temporary files the walks met (noteTempFile), absolute.
  std::mutex _tempsLock;
  std::set<std::string> _tempsMet;  // guarded by _tempsLock

  TaskQueue _taskQueue;
  GivenUpRetry _givenUpRetry;  // task thread only
  // Refused adds in a row of new folders, by row id; task thread only.
  std::map<int64_t, int> _folderAddRefusals;
  // Cloud folders an upload was refused for as gone, to be looked at by the
  // next idle pass. Task thread only (the runner's tasks tell it).
  std::set<int64_t> _goneTargets;
  // Items to create in the cloud queued since the last database check (row
  // ids), and whether that check left more for when the queue is done: a
  // large new tree would otherwise hold an item and an upload for every file
  // at once. Task thread only.
  std::set<int64_t> _createsQueued;
  bool _moreToCreate = false;
  // Owned; created by start. Its transfers run on the task thread inside
  // runPass; destroyed before _dbTask, which its tasks write their outcome to.
  std::unique_ptr<TransferRunner> _runner;
  // Owned; started by start, joined by the destructor.
  std::unique_ptr<std::thread> _ptrTaskThread;

  // Guards _parseThreads and _finishedPaths.
  std::mutex _parseLock;
  // Owned: created-folder parse threads by the folder they scan; joined by
  // the destructor.
  std::map<std::string, std::thread> _parseThreads;
  std::set<std::string> _finishedPaths;
  // Parse threads sleep here between rounds; broadcast on destruction.
  std::mutex _parseSleepLock;
  std::condition_variable _parseSleepCond;

  // The task thread sleeps here while a polling round runs; the round's
  // completion and destruction wake it.
  std::mutex _remoteLock;
  std::condition_variable _remoteCond;
  bool _bWaitingRemote = false;  // guarded by _remoteLock
  // The "resultCode" of the running round's last listing reply; -1 until
  // one came. Set by the merge, read by the task thread after the round.
  std::atomic<int> _roundCode{-1};
  // Cloud folders whose whole content the next rounds of this pass list.
  // Written by the merge and walked by the task thread, never at once: the
  // merge runs only while the task thread sleeps on _remoteCond.
  std::set<int64_t> itemsInNeed;
  // Polling state; the same hand-over as itemsInNeed.
  int64_t _sequence = -1;      // ms; -1: read lastSyncTime before the next listing
  int64_t _lastFullFetch = -1;  // seconds
  // Folders removed here whose removal is not sent yet, by file id; merge
  // only, read again for each listing page.
  std::set<int64_t> _removalsToSend;
  // Whether a record's path may differ from its cloud path (a local rename
  // or move not sent yet, or refused); merge only, read with
  // _removalsToSend. Without one, every record's path is its cloud one.
  bool _pathsNotInCloud = false;
  // Names of cloud folders by file id; merge only, kept for the handler's life.
  std::map<int64_t, std::string> _nameCache;
  // Listed items waiting for a parent, by file id: how many listings in a row
  // brought them. Merge only.
  std::map<int64_t, int> _unplacedListings;
  // Items the host was told will not be synchronized (a name that can never
  // be local, or a parent that never came), until they are placed or the
  // cloud removes them; counted as failures in the status. Merge, and the
  // task thread's database check (the same hand-over as itemsInNeed).
  std::set<int64_t> _notSyncedIds;
  // Folders the host was told could not be made on disk, until they are
  // (merge and task thread, never at once: the same hand-over as itemsInNeed).
  std::set<int64_t> _foldersNotCreated;
  // Items set aside for a missing local parent that the host has heard of
  // (itself or a folder above it), until the parent is there; task thread only.
  std::set<int64_t> _waitingForParent;
  // Set when a listed item waits for its parent: the whole-folder round then
  // keeps the stored sequence, so the next listing brings the item again.
  // The same hand-over as itemsInNeed.
  bool _holdSequence = false;
  // Deletions held for the host's answer; see DeleteGuardState for threads.
  DeleteGuardState _guard;
  // Shared with every reply and pool job of a round; destruction clears its
  // handler under its lock, so a late reply never reaches a freed handler.
  std::shared_ptr<RemoteGuard> _remoteGuard;
};

}  // namespace tarvo
