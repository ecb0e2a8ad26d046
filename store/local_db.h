// LocalDB: one SQLite connection to the main database (db.sqlite) or to the
// database of one sync folder (data<syncId>.sqlite), with its operations.
//
// Failures the engine cannot continue from end the process with their exit
// code (util/fatal.h); other failures are ignored as each operation says, so
// that a later pass retries.
//
// Threads: the connection is opened in serialized mode. The operations on
// tarvo_files use seven cached statements that belong to this object, so one
// per-folder LocalDB is used by one thread at a time. The main database's
// operations (settings, syncFolders, user) use no cached statement and may be
// called from several threads at once.
#pragma once

#include <stdint.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "store/file_info.h"
#include "store/held_delete.h"
#include "store/local_db_owner.h"
#include "store/sql_exec.h"
#include "store/sync_folder.h"

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace tarvo {

using FileInfoFn = std::function<void(const FileInfo& record)>;
using SyncFolderFn = std::function<void(const SyncFolder& folder)>;

class LocalDB {
 public:
  // The main database: db.sqlite in config::dataDir; no owner.
  LocalDB();
  // The database of sync folder syncId in config::dataDir. `owner` is not
  // owned and must outlive this connection; nullptr is allowed (then marker
  // files cannot be matched and progress is not reported).
  LocalDB(int32_t syncId, LocalDBOwner* owner);
  // Finalises the cached statements, then close().
  ~LocalDB();
  LocalDB(const LocalDB&) = delete;
  LocalDB& operator=(const LocalDB&) = delete;

  const std::string& path() const { return _path; }
  bool isOpen() const { return _connection != nullptr; }

  // ---- Connection (local_db.cc) ----

  // Creates the data folder when missing, opens the file (read-write, create,
  // serialized) and sets the 120 s busy timeout. Exit 5 when it cannot open.
  void open();
  // open(); with withSchema also the per-folder schema, its migration, the
  // start-up repair and the exclusion reset (exits 21-24, 27, 28).
  void openAndMigrate(bool withSchema);
  // openAndMigrate(true) for a sync folder's database; a file that is not a
  // sound database is first moved aside (same folder, the name with
  // ".damaged-" and the local time added) and a fresh one is made in its
  // place. Returns the path it was moved to, or "" when the file was sound.
  // Exit 21 when it cannot be moved.
  std::string openOrRebuild();
  // Whether the open file fails SQLite's quick check. REQUIRES: open.
  bool isDamaged();
  // "begin exclusive transaction" (exit 3).
  void beginT();
  // "commit transaction"; SQLITE_OK when the work is in the file. A statement
  // the database could not carry out since beginT (a full disk, an I/O
  // error, a lock, no memory; see isRefusal) rolls the whole transaction back
  // instead, and so does such a refusal of the commit itself: the result is
  // the first refusal's code, and the caller must take the work as not done
  // and try it again. Any other failure of the commit ends the process
  // (exit 4). Statements refused by the schema (a constraint) are their
  // callers' to weigh, as outside a transaction.
  [[nodiscard]] int endT();
  // beginT for work that can also go without a transaction: false, and the
  // process goes on, when it cannot begin (the file stays locked past the
  // busy timeout).
  bool tryBeginT();
  // Rows this connection has inserted, changed or removed since it opened:
  // whether a piece of work recorded anything.
  int64_t totalChanges() const;
  // Gives the page cache's pages back to the heap: an idle folder does not
  // keep a burst's pages (each connection holds up to SQLite's 2 MB).
  void releaseCache();
  // Finalises the cached statements and closes the connection (exit 101 when
  // SQLite refuses). The path is forgotten in any case.
  void close();

  // ---- Schema repairs (schema.cc) ----

  // Puts rows excluded by an extension no longer listed back to work:
  // 31 -> 1 and 32 -> 3. Exit 28 on failure.
  void resetRuledoutFiles(const std::vector<std::string>& extensions);

  // ---- Lookups (file_lookup.cc); true when *out was found ----

  bool getFileByFileId(int32_t syncId, int64_t fileId, FileInfo* out);
  bool getLiveFileByFileId(int32_t syncId, int64_t fileId, FileInfo* out);
  bool getFileById(int64_t id, FileInfo* out);
  // parentId -1: any parent.
  bool getFileByPath(const std::string& path, int64_t parentId, FileInfo* out);
  bool getFileByPathAndState(const FileInfo& record, FileInfo* out);
  // The row of the folder at absPath, found through its marker file.
  bool getFileByAbsPath(const std::string& absPath, FileInfo* out);

  // ---- Lists, counts and sums (file_lookup.cc) ----
  // f is called while the statement steps (as with sqlite3_exec) and may use
  // this connection; counts and sums give 0 when the statement fails.

  void listFoldersToFetch(int32_t syncId, const FileInfoFn& f);
  void listFilesToFetch(int32_t syncId, const FileInfoFn& f);
  // Cloud items set aside because their local parent folder was missing, in
  // path order.
  void listWaitingForParent(int32_t syncId, const FileInfoFn& f);
  // Folders the cloud removed that stay here for hidden items alone (no
  // cloud item, not permitted).
  void listKeptForHidden(int32_t syncId, const FileInfoFn& f);
  // Folders removed here whose removal is still to be sent to the cloud
  // (not live any more, or live again where a listing renamed or moved one
  // since).
  void listFolderRemovalsToSend(int32_t syncId, const FileInfoFn& f);
  int countFilesToFetch(int32_t syncId);
  int64_t sumFilesToFetch(int32_t syncId);
  void listItemsToCreate(int32_t syncId, const FileInfoFn& f);
  int countFilesToUpload(int32_t syncId);
  int64_t sumFilesToUpload(int32_t syncId);
  int countFoldersToCreate(int32_t syncId);
  int countPendingDeletes(int32_t syncId);
  int countPendingRenames(int32_t syncId);
  // Whether a record's path may differ from its cloud path: a local rename
  // or move waits to be sent or was refused (kPathsNotInCloud).
  bool hasPathsNotInCloud(int32_t syncId);
  // Whether the folder holds a row other than the one with this id.
  bool hasRowsBesides(int32_t syncId, int64_t id);
  // Rows of failed_files: the transfers given up, kept once tried again.
  int countFailedFiles();
  // Items out of step until their cause goes away: transfers given up,
  // refused or too big, removals, renames and moves the cloud refused, and
  // folders the cloud removed that stay here for hidden items.
  int countFailedItems(int32_t syncId);
  // Puts every given-up transfer (or only row `id`) back in line: a download
  // to fetch, a new file to create, a new version to send. True when any was.
  bool requeueGivenUp(int32_t syncId, int64_t id = -1);
  void listChangedFiles(int32_t syncId, const FileInfoFn& f);
  void getFilesByPath(int32_t syncId, const std::string& path, const FileInfoFn& f);
  // Rows whose id is not in `ids` (every row when it is empty), by path.
  void getUnmarkedFiles(int32_t syncId, const std::set<int64_t>& ids, const FileInfoFn& f);

  // ---- Updates of single rows (file_update.cc) ----

  void updateFileVersion(int32_t syncId, const FileInfo& record);
  void updateLock(int32_t syncId, const FileInfo& record);
  void updateActions(int32_t syncId, const FileInfo& record);
  void updateFileInfo(int32_t syncId, const FileInfo& record);
  // Stores a new row and returns the id the database gave it; record.id is
  // left as it is. Exit 41 when it fails.
  int64_t insertFile(int32_t syncId, const FileInfo& record);
  // insertFile, then sets record->id from the stored row and writes the
  // marker file of a folder at absPath.
  void insertFileAndMark(int32_t syncId, const std::string& absPath, FileInfo* record);
  // Also notes now as the second the row was compared with its file (recordTime).
  void setMTime(int32_t syncId, int64_t id, int64_t mTime);
  // Notes now as the second the rows with key ("id" or "fileId") = value had
  // their time and digest written; the statements whose text is logged keep
  // it apart.
  void stampRecordTime(int32_t syncId, const char* key, int64_t value);
  // The size, last-write time and digest of the local file a row now stands
  // for (mTime kUnsyncedMTime, digest empty: content still to go up).
  void setLocalState(int32_t syncId, int64_t id, int64_t mTime, int64_t size, const char* digest);
  void markModified(int32_t syncId, int64_t id, int64_t mTime, int64_t size, const char* digest);
  void markUploaded(int32_t syncId, const FileInfo& record);
  void markNewVersionUploaded(int32_t syncId, const FileInfo& record);
  void markDownloaded(int32_t syncId, int64_t fileId, const std::string& absPath, int64_t size,
                      const char* digest, bool replaced);
  void setStatusAndDigest(int32_t syncId, const FileInfo& record, int status);
  // A download's content about to take its place: synced, with the last-write
  // time of its temporary file (which the rename keeps) and its digest;
  // counted as a download done. False when the write failed.
  bool markLanded(int32_t syncId, int64_t id, int64_t mTime, int64_t size, const char* digest);
  // Takes markLanded back when the content could not be put in place: the
  // row's state, time and digest as in `before`, counted as a download again.
  void unmarkLanded(int32_t syncId, const FileInfo& before);
  // Returns the SQLite result code (0 on success).
  int setStatusByFileId(int32_t syncId, int64_t fileId, int status);
  void setStatusById(int32_t syncId, int64_t id, int status);
  // Takes back the removal recorded for the item (still to be sent): it is
  // live again and to be fetched. False when no such removal was pending.
  bool withdrawRemoval(int32_t syncId, int64_t fileId);
  // A sent rename or move is done: the row takes the state `next` (synced,
  // or a move still to send after a rename) only if it still holds the path
  // and parent that were sent and no other change replaced the pending one.
  // Returns whether it did.
  bool markMoveSent(int32_t syncId, const FileInfo& sent, int next = L_SYNCED);
  void adjustParent(int32_t syncId, const std::string& path, int64_t parentId);
  void adjustFileInfo(int64_t id, int64_t parentId);
  void deleteByFileId(int32_t syncId, int64_t fileId);
  // Deletes the one row `id`, nothing below it.
  void dropRecord(int32_t syncId, int64_t id);
  void addFailedFile(const FileInfo& record, const std::string& path, int status, int flag);

  // ---- Updates of a path and everything below it (file_tree.cc) ----

  void clearActionsForTree(int32_t syncId, const FileInfo& record);
  void setStatusForTree(int32_t syncId, const FileInfo& record, int status);
  // The tree below a folder made on disk only now is still to be fetched,
  // except what the user deleted here (a deletion still to reach the cloud).
  void markTreeToFetch(int32_t syncId, const FileInfo& record);
  // Whether cloud content below path still waits to come down (a new item,
  // a new version, one waiting for its folder).
  bool hasContentToFetchBelow(int32_t syncId, const std::string& path);
  // The records directly below path, read before f runs (f may write).
  void listChildren(int32_t syncId, const std::string& path, const FileInfoFn& f);
  void renamePath(int32_t syncId, const std::string& oldPath, const std::string& newPath);
  void removeFile(int32_t syncId, const FileInfo& record);
  // As removeFile; a record never sent (fileId -1) leaves the rows of keptIds
  // in place below it.
  void removeFile(int32_t syncId, const FileInfo& record, const std::vector<int64_t>& keptIds);
  // The rows of the items below path whose rename or move here is still to
  // be sent, and of everything below them: their cloud items may stand
  // outside path, in the cloud.
  std::vector<int64_t> idsOfMovedInItems(int32_t syncId, const std::string& path);
  void initializeLocalDB(const FileInfo& root);

  // ---- Held deletions (held_deletes.cc) ----

  // Creates the held_deletes table when missing.
  void createHeldDeletes();
  // Every held or listed deletion, by file id.
  std::vector<HeldDelete> listHeldDeletes();
  bool isDeleteHeld(int64_t fileId);
  void putHeldDelete(const HeldDelete& held);
  // The listed deletions become held ones.
  void holdListedDeletes();
  void dropHeldDelete(int64_t fileId);
  // Live items the cloud knows, the root left out.
  int64_t countSyncedItems(int32_t syncId, int64_t rootFileId);
  // The live items the cloud knows at path and below it.
  int64_t countItemsInTree(int32_t syncId, const std::string& path);
  // Deletes the rows of path and everything below it, whatever their state.
  void forgetTree(int32_t syncId, const std::string& path);

  // ---- Marker files (marker_file.cc) ----

  // Writes the marker of the folder at absPath for `record`; true when written.
  bool resetHiddenFile(const std::string& absPath, const FileInfo& record);

  // ---- The main database (main_db.cc) ----

  // Reads the settings table into the process-wide Settings (exits 45-49).
  void loadSettings();
  std::string getSessionId();  // exit 49 when the query fails
  int64_t getUserId();
  void getSyncFolders(const SyncFolderFn& f);
  void getSyncFolderById(int32_t id, const SyncFolderFn& f);
  void updateSyncFolder(int32_t id, int64_t fileId, const FileInfo& rootInfo,
                        bool withLastSyncTime);
  int64_t getLastSyncTime(int32_t id);
  void setLastSyncTime(int32_t id, int64_t t);
  void setFirstSyncTime(int32_t id, int64_t t);
  int64_t getLastParseTime(int32_t id);
  void setLastParseTime(int32_t id, int64_t t);

 private:
  // Tests reach the connection itself (store_test_support.h).
  friend sqlite3* rawConnection(LocalDB& db);

  // The seven statements kept for the life of the connection.
  enum Cached {
    kByPath,
    kByPathAndState,
    kFilesByPath,
    kByParentAndPath,
    kById,
    kByFileId,
    kInsert,
    kCachedCount
  };

  // The statement, prepared on first use (exits 29, 31, 32, 33, 39), reset
  // and with its bindings cleared. REQUIRES: the connection is open.
  sqlite3_stmt* cached(Cached which);
  void finalizeCached();
  // Step of a cached single-row lookup; resets the statement afterwards.
  bool lookupOne(sqlite3_stmt* stmt, FileInfo* out);
  // A direct statement whose rows are read by name and passed to f.
  int listByName(const std::string& sql, const FileInfoFn& f);
  // A direct "select count(*)" or "select sum(...)": the first column of the
  // last row, 0 when the call fails.
  int64_t selectNumber(const std::string& sql);
  // A direct statement; the result code.
  int exec(const std::string& sql);
  // runSql on this connection; a refusal inside the open transaction is
  // noted for endT.
  int run(const std::string& sql, const SqlParams& params = {}, const SqlRowFn& onRow = nullptr);
  void noteRefusal(int rc, const std::string& sql);

  // Creates tarvo_files with its indexes, or adds the columns of later
  // versions; then failed_files when missing.
  void createOrMigrate();
  // The start-up repair and the exclusion reset.
  void repairStates();

  void getSyncFoldersWhere(const std::string& sql, const SyncFolderFn& f);

  std::string _path;
  // Owned; null while closed. Serialized mode: safe to share between threads.
  sqlite3* _connection = nullptr;
  // Not owned; null for the main database.
  LocalDBOwner* _owner = nullptr;
  // Owned; belong to _connection and are finalised before it closes.
  sqlite3_stmt* _cached[kCachedCount] = {};
  // The open transaction (beginT to endT) and the first statement the
  // database refused in it. Touched only by the thread holding the
  // transaction; the main database never opens one.
  bool _inT = false;
  int _refusedRc = 0;
  int _refusedCount = 0;
  std::string _refusedSql;
};

}  // namespace tarvo
