// The guard against mass deletion: the thresholds, and the StorageHandler's
// operations that hold, weigh and settle deletions.
#include "engine/delete_guard.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>

#include "util/sync_status.h"
#include "engine/storage_handler.h"
#include "store/settings.h"
#include "util/config.h"
#include "util/fs.h"
#include "util/notify_channel.h"

namespace tarvo {

namespace {

// int64_t may be long or long long depending on the platform; the cast makes the value match %lld
// in the printf calls below.
long long ll(int64_t n) { return static_cast<long long>(n); }

const char* sideName(DeleteSide side) { return side == DeleteSide::kLocal ? "local" : "cloud"; }

}  // namespace

// Reads the settings on each call and keeps no copy here, so every weighing asks for the limits
// anew.
GuardLimits currentGuardLimits() {
  Settings settings = currentSettings();
  GuardLimits limits;
  limits.count = settings.deleteGuardCount;
  limits.share = settings.deleteGuardShare;
  limits.max = settings.deleteGuardMax;
  return limits;
}

// Pure arithmetic without any state. The caller must pass items counted without overlap, as
// itemsToDelete returns them, or nested records would push the count over a threshold.
bool guardHolds(int64_t items, int64_t syncedItems, const GuardLimits& limits) {
  // A count of 0 switches off the maximum as well, so this test has to come before the one below.
  if (limits.count <= 0 || items <= 0) return false;
  // The maximum ignores the share: 2000 of 1000000 items are only 0.2 percent and are still held.
  // A maximum of 0 disables this rule alone.
  if (limits.max > 0 && items >= limits.max) return true;
  // Multiplying both sides avoids the rounding of a division. With 100 items and 25 percent, 400
  // synced items give 10000 >= 10000 and hold, while 401 give 10000 >= 10025 and do not.
  return items >= limits.count && items * 100 >= static_cast<int64_t>(limits.share) * syncedItems;
}

// Sorts by path, then keeps a record only if neither its own path nor an ancestor's was kept
// before, so duplicates fall away too. The order and the content of the caller's vector both
// change.
void keepTopmost(std::vector<FileInfo>* records) {
  std::sort(records->begin(), records->end(),
            [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });
  // Comparing with the last kept path would not do: a space sorts before '/', so "./R/a b" comes
  // between "./R/a" and "./R/a/x".
  std::set<std::string> keptPaths;
  std::vector<FileInfo> kept;
  for (FileInfo& record : *records) {
    // A folder sorts before its content: each of the record's ancestors is
    // looked up among the paths kept so far.
    bool below = keptPaths.count(record.path) > 0;
    // Cuts the path at one slash after another from the right: "./R/b/c/d" looks up "./R/b/c",
    // "./R/b", "./R" and ".". The test cut > 0 also keeps cut - 1 from wrapping around when a path
    // starts with '/'.
    for (size_t cut = record.path.rfind('/'); !below && cut != std::string::npos && cut > 0;
         cut = record.path.rfind('/', cut - 1))
      below = keptPaths.count(record.path.substr(0, cut)) > 0;
    if (below) continue;
    // The path must be stored before the move below, which may leave record.path empty.
    keptPaths.insert(record.path);
    kept.push_back(std::move(record));
  }
  records->swap(kept);
}

// The side names where the items were deleted; what is on hold is the matching deletion on the
// other side. So kLocal speaks of the cloud's copies and kCloud of this computer's.
std::string heldDeletesAlertText(const std::string& folder, int64_t items, DeleteSide side) {
  std::string n = std::to_string(items);
  if (side == DeleteSide::kLocal)
    return folder + config::userText(
                        ("：本机上删除了 " + n +
                         " 个项目。为防止误删，云端的删除已暂缓，等待确认：接受则在云端也删除，恢复则从云端取回。")
                            .c_str(),
                        (": " + n +
                         " items were deleted on this computer. To guard against a mistake, their "
                         "deletion in the cloud is held until you answer: accept deletes them in the "
                         "cloud too, restore brings them back from the cloud.")
                            .c_str());
  return folder + config::userText(
                      ("：云端删除了 " + n +
                       " 个项目。为防止误删，本机的删除已暂缓，等待确认：接受则在本机也移入回收站，恢复则从本机重新上传。")
                          .c_str(),
                      (": " + n +
                       " items were deleted in the cloud. To guard against a mistake, their "
                       "deletion on this computer is held until you answer: accept moves them to the "
                       "trash here too, restore uploads them again from this computer.")
                          .c_str());
}

// ---- StorageHandler: the guard ----

void StorageHandler::reloadHeldDeletes() {
  _guard.loaded = false;
  _guard.localIds.clear();
  _guard.cloudIds.clear();
  loadHeldDeletes();
  // Needed even after a load, because loadHeldDeletes returns before its own refresh when the
  // table is empty, and an old count would remain.
  refreshHeldCount(false);
}

// Only the count decides; a maximum above 0 does not keep the guard on.
bool StorageHandler::guardOn() const { return currentGuardLimits().count > 0; }

// Trims the caller's vector to the topmost records first, so that a folder and a file inside it do
// not count the file twice. The result counts the items in the trees, not the records.
int64_t StorageHandler::itemsToDelete(std::vector<FileInfo>* tops) {
  keepTopmost(tops);
  int64_t items = 0;
  for (const FileInfo& record : *tops) items += _dbTask->countItemsInTree(_syncId, record.path);
  return items;
}

// Runs once until reloadHeldDeletes clears the flag. The operations that rely on localIds or
// cloudIds call it first, because empty sets would make held items look new.
void StorageHandler::loadHeldDeletes() {
  if (_guard.loaded) return;
  _guard.loaded = true;
  _dbTask->createHeldDeletes();
  for (const HeldDelete& held : _dbTask->listHeldDeletes())
    (held.side == DeleteSide::kLocal ? _guard.localIds : _guard.cloudIds).insert(held.fileId);
  if (_guard.localIds.empty() && _guard.cloudIds.empty()) return;
  // Held before a restart: the host is asked again.
  refreshHeldCount(true);
}

// Reads the table each time, for one side and one state. The optional rows receive every matching
// row, even one whose record is no longer live, so rows can be longer than the result and callers
// can still drop the stale ones.
std::vector<FileInfo> StorageHandler::heldRecords(DeleteSide side, HeldState state,
                                                  std::vector<HeldDelete>* rows) {
  std::vector<FileInfo> records;
  for (const HeldDelete& held : _dbTask->listHeldDeletes()) {
    if (held.side != side || held.state != state) continue;
    if (rows) rows->push_back(held);
    FileInfo record;
    if (_dbTask->getLiveFileByFileId(_syncId, held.fileId, &record)) records.push_back(record);
  }
  return records;
}

// Counts both sides from the table again rather than adjusting the old number. Rows that are
// merely listed are left out, as they await the weighing and not the host. With tell set, each
// side that holds something raises its own alert.
void StorageHandler::refreshHeldCount(bool tell) {
  int64_t total = 0;
  for (DeleteSide side : {DeleteSide::kLocal, DeleteSide::kCloud}) {
    std::vector<FileInfo> records = heldRecords(side, HeldState::kHeld, nullptr);
    int64_t items = itemsToDelete(&records);
    total += items;
    if (tell && items > 0) {
      printf("%lld items deleted on the %s side wait for the host's answer\n", ll(items), sideName(side));
      NotifyChannel::instance()->alert(heldDeletesAlertText(_localPath, items, side), "confirmDeletes",
                                       _syncId);
    }
  }
  // confirmDeletes reads this on the script thread and ignores an answer while it is 0.
  _guard.heldItems = total;
  uint32_t shown = static_cast<uint32_t>(total);
  _manager->withStatus(_syncId, [shown](SyncStatus& s) { s.setHeldDeletes(shown); });
}

// Stores a row and a set entry for each record, then alerts the host and updates the count. With
// no records it only does the latter, which weighCloudRemovals uses once its listed rows have been
// turned into held ones.
void StorageHandler::holdDeletes(const std::vector<FileInfo>& records, DeleteSide side) {
  for (const FileInfo& record : records) {
    HeldDelete held;
    held.fileId = record.fileId;
    held.side = side;
    held.state = HeldState::kHeld;
    _dbTask->putHeldDelete(held);
    (side == DeleteSide::kLocal ? _guard.localIds : _guard.cloudIds).insert(record.fileId);
  }
  // The host hears the side's whole held count, this look's and earlier ones.
  std::vector<FileInfo> all = heldRecords(side, HeldState::kHeld, nullptr);
  int64_t items = itemsToDelete(&all);
  printf("the deletion of %lld items on the %s side is held\n", ll(items), sideName(side));
  NotifyChannel::instance()->alert(heldDeletesAlertText(_localPath, items, side), "confirmDeletes",
                                   _syncId);
  refreshHeldCount(false);
}

// Filters the list in place: what remains on return may be carried out, what is missing from it is
// held. Items with a cloud id are weighed together, and so are those inside folders without one;
// other records without a cloud id pass unweighed.
void StorageHandler::guardLocalRemovals(std::vector<FileInfo>* removals, bool wholeScan) {
  loadHeldDeletes();
  std::vector<FileInfo> weighed;
  std::vector<FileInfo> through;
  std::set<int64_t> stillMissing;
  // A folder that never reached the cloud deletes there what was moved into it.
  std::vector<FileInfo> inNewFolders;
  // An item already held leaves the list here, so it is neither weighed nor announced a second
  // time; it is only noted as still missing.
  auto sortOut = [&](FileInfo& record) {
    if (_guard.localIds.count(record.fileId)) stillMissing.insert(record.fileId);
    else weighed.push_back(std::move(record));
  };
  for (FileInfo& record : *removals) {
    if (record.fileId > 0) {
      sortOut(record);
      continue;
    }
    if (record.type != TYPE_FILE) cloudItemsBelow(*_dbTask, record, &inNewFolders);
    through.push_back(std::move(record));
  }
  // Copies on purpose: sortOut moves from its argument, and the paths in inNewFolders are needed
  // again further down.
  for (FileInfo record : inNewFolders) sortOut(record);
  removals->clear();
  // Only a whole scan can prove that a held item is back. A burst of reports names a few items and
  // says nothing about the others, so there the held rows stay untouched.
  if (wholeScan) {
    // The scan met every missing item: reported removals weighed now are
    // among them (host reports wait while a scan runs).
    {
      std::lock_guard<std::mutex> lock(_guard.reportedLock);
      _guard.reported.clear();
    }
    // Held items the scan found again were put back by the user.
    bool changed = false;
    for (auto it = _guard.localIds.begin(); it != _guard.localIds.end();) {
      if (stillMissing.count(*it)) {
        ++it;
        continue;
      }
      printf("the held deletion of %lld is over: the item is back\n", ll(*it));
      _dbTask->dropHeldDelete(*it);
      it = _guard.localIds.erase(it);
      changed = true;
    }
    if (changed) refreshHeldCount(false);
  }
  // A download-only folder never sends its local removals.
  if (!weighed.empty() && guardOn() && _syncType != 2) {
    // A copy, because itemsToDelete trims it. Only these topmost records get a row, and a folder's
    // row stands for its whole tree.
    std::vector<FileInfo> tops = weighed;
    int64_t items = itemsToDelete(&tops);
    int64_t synced = _dbTask->countSyncedItems(_syncId, _rootInfo.fileId);
    printf("local deletion of %lld of %lld items\n", ll(items), ll(synced));
    // One verdict covers the whole look: either all the weighed removals are held or all of them
    // go through.
    if (guardHolds(items, synced, currentGuardLimits())) {
      holdDeletes(tops, DeleteSide::kLocal);
      weighed.clear();
    }
  }
  // A new folder above a held item waits with it: its removal would take the
  // item's row along.
  std::vector<std::string> heldPaths;
  // These are the items held just now as well as those held by an earlier look.
  for (const FileInfo& record : inNewFolders)
    if (_guard.localIds.count(record.fileId)) heldPaths.push_back(record.path);
  // The added slash confines the match to real descendants: "./R/a" matches "./R/a/x" but not
  // "./R/ab/x".
  through.erase(std::remove_if(through.begin(), through.end(), [&heldPaths](const FileInfo& folder) {
                  return std::any_of(heldPaths.begin(), heldPaths.end(), [&folder](const std::string& p) {
                    return p.compare(0, folder.path.size() + 1, folder.path + "/") == 0;
                  });
                }), through.end());
  removals->insert(removals->end(), through.begin(), through.end());
  removals->insert(removals->end(), weighed.begin(), weighed.end());
  // The two lists can overlap, since a new folder is in one and its cloud items may be in the
  // other. When nothing was held, the folder alone remains.
  keepTopmost(removals);
}

// Returns true when the removal is queued for weighReportedRemovals, and false when the caller has
// to deal with it itself: the guard is off, the folder is download-only, or nothing the cloud
// knows is affected.
bool StorageHandler::deferReportedRemoval(const FileInfo& record) {
  if (!guardOn() || _syncType == 2) return false;
  if (record.fileId <= 0) {
    std::vector<FileInfo> inside;
    if (record.type != TYPE_FILE) cloudItemsBelow(*_db, record, &inside);
    if (inside.empty()) return false;
  }
  {
    std::lock_guard<std::mutex> lock(_guard.reportedLock);
    // The record id is stored and not the file id, because a folder without a cloud id can be
    // queued too.
    _guard.reported.push_back(record.id);
    // Every report restarts the quiet time for the whole burst.
    _guard.lastReport = std::chrono::steady_clock::now();
  }
  printf("the removal of %s is weighed with the removals reported with it\n", record.path.c_str());
  _manager->withStatus(_syncId, [](SyncStatus& s) { s.countDelete(); });
  // The empty task ends the task thread's wait, so that it can set a new deadline from
  // reportedRemovalsDue.
  _taskQueue.pushEmpty();
  return true;
}

uint32_t StorageHandler::reportedRemovalCount() {
  std::lock_guard<std::mutex> lock(_guard.reportedLock);
  return static_cast<uint32_t>(_guard.reported.size());
}

// The earliest moment weighReportedRemovals will act; with nothing reported it is the largest time
// point, meaning no deadline. A report at second 10 is due at 12, and another at 11.5 moves that
// to 13.5.
std::chrono::steady_clock::time_point StorageHandler::reportedRemovalsDue() {
  std::lock_guard<std::mutex> lock(_guard.reportedLock);
  if (_guard.reported.empty()) return std::chrono::steady_clock::time_point::max();
  return _guard.lastReport + kRemovalBurstQuiet;
}

// Takes the whole burst at once, drops what no longer applies, lets guardLocalRemovals filter the
// rest and records what remains, all in one transaction. Whatever the database refuses goes back
// into the queue.
void StorageHandler::weighReportedRemovals() {
  std::set<int64_t> ids;  // an item reported twice is weighed once
  {
    // The lock covers only the handover, so the script thread can go on reporting during the
    // database work below.
    std::lock_guard<std::mutex> lock(_guard.reportedLock);
    if (_guard.reported.empty() ||
        std::chrono::steady_clock::now() < _guard.lastReport + kRemovalBurstQuiet)
      return;
    ids.insert(_guard.reported.begin(), _guard.reported.end());
    _guard.reported.clear();
  }
  _dbTask->beginT();
  std::vector<FileInfo> removals;
  for (int64_t id : ids) {
    FileInfo record;
    PathStatus st;
    // Still what was reported: live, not removed meanwhile, not back on disk.
    if (!_dbTask->getFileById(id, &record) || record.r_status != R_LIVE ||
        record.l_status == L_LOCAL_DELETED || statPath(absolutePath(record.path), &st) == 0 ||
        !isMissingError(errno))
      continue;
    if (removalGivesWay(record)) continue;
    removals.push_back(record);
  }
  guardLocalRemovals(&removals, false);
  std::vector<int64_t> refused;
  for (const FileInfo& record : removals) {
    // A full disk refuses the statements but not the commit: the record
    // would stay synced with nothing on disk, and the removal forgotten.
    int64_t before = _dbTask->totalChanges();
    recordLocalRemoval(*_dbTask, record);
    if (_dbTask->totalChanges() == before) refused.push_back(record.id);
  }
  if (_dbTask->endT() != 0) {
    // The held rows written in this transaction did not last, but the sets already contain them.
    // All ids are queued again, which also replaces any refused one by one.
    reloadHeldDeletes();
    refused.assign(ids.begin(), ids.end());
  }
  if (refused.empty()) return;
  printf("the database refused %zu of the removals; they are weighed again\n", refused.size());
  std::lock_guard<std::mutex> lock(_guard.reportedLock);
  _guard.reported.insert(_guard.reported.end(), refused.begin(), refused.end());
  // Restarting the quiet time spaces the next attempt by two seconds instead of repeating it at
  // once.
  _guard.lastReport = std::chrono::steady_clock::now();
}

// Returns true when the removal must not be carried out now, because it is listed for weighing or
// already held. The removals of a pass are only collected here; weighCloudRemovals judges them
// together.
bool StorageHandler::holdCloudRemoval(const FileInfo& item, const FileInfo& local) {
  // Set while applyCloudRemovals works; without it, removals already decided on could be listed
  // once more.
  if (_guard.applying) return false;
  loadHeldDeletes();
  if (item.r_status == R_LIVE) {
    // Restored in the cloud meanwhile: nothing is held for it any more.
    if (_guard.cloudIds.erase(item.fileId)) {
      printf("%lld is live in the cloud again, its held deletion is over\n", ll(item.fileId));
      _dbTask->dropHeldDelete(item.fileId);
      // Only marks the count as stale; weighCloudRemovals refreshes it on its next run.
      _guard.heldChanged = true;
    }
    return false;
  }
  if (local.r_status != R_LIVE || local.fileId <= 0 || local.fileId == _rootInfo.fileId) return false;
  if (_guard.cloudIds.count(item.fileId)) return true;  // listed or held already
  // Asked after the lookup above, so items already held stay held when the guard is switched off
  // in the meantime.
  if (!guardOn()) return false;
  HeldDelete listed;
  listed.fileId = item.fileId;
  listed.side = DeleteSide::kCloud;
  listed.state = HeldState::kListed;
  // Kept so that applyCloudRemovals can later apply the very state the cloud reported.
  listed.rStatus = item.r_status;
  _dbTask->putHeldDelete(listed);
  _guard.cloudIds.insert(item.fileId);
  return true;
}

// Weighs everything holdCloudRemoval has listed as one deletion and then either holds it all or
// applies it all. Until this runs, listed items stay on disk.
void StorageHandler::weighCloudRemovals() {
  loadHeldDeletes();
  if (_guard.heldChanged) {
    _guard.heldChanged = false;
    refreshHeldCount(false);
  }
  std::vector<HeldDelete> rows;
  std::vector<FileInfo> tops = heldRecords(DeleteSide::kCloud, HeldState::kListed, &rows);
  // Tests the rows and not the records: rows whose records are gone count as 0 items, pass the
  // guard and are then dropped by applyCloudRemovals.
  if (rows.empty()) return;
  int64_t items = itemsToDelete(&tops);
  int64_t synced = _dbTask->countSyncedItems(_syncId, _rootInfo.fileId);
  printf("cloud deletion of %lld of %lld items\n", ll(items), ll(synced));
  _dbTask->beginT();
  if (guardOn() && guardHolds(items, synced, currentGuardLimits())) {
    // The host is alerted only after the commit, so it is not asked about a hold that was not
    // stored.
    _dbTask->holdListedDeletes();
    // Refused: still listed, weighed again in the next pass.
    if (_dbTask->endT() != 0) reloadHeldDeletes();
    else holdDeletes({}, DeleteSide::kCloud);
    return;
  }
  applyCloudRemovals(rows);
  if (_dbTask->endT() != 0) {
    printf("the cloud removals of %zu items are not recorded (the database refused it): next pass\n",
           rows.size());
    reloadHeldDeletes();
  }
}

// Runs inside the transaction of its caller, who must call reloadHeldDeletes if the commit fails,
// because cloudIds shrinks here at once. Rows are dropped even when no live record is left for
// them.
void StorageHandler::applyCloudRemovals(const std::vector<HeldDelete>& rows) {
  std::vector<FileInfo> tops;
  for (const HeldDelete& held : rows) {
    FileInfo record;
    if (_dbTask->getLiveFileByFileId(_syncId, held.fileId, &record)) {
      record.r_status = held.rStatus;  // the cloud's state the listing brought
      tops.push_back(record);
    }
    _dbTask->dropHeldDelete(held.fileId);
    _guard.cloudIds.erase(held.fileId);
  }
  keepTopmost(&tops);
  _guard.applying = true;
  for (FileInfo& item : tops) {
    FileInfo local;
    // Read again because the two arguments differ: item carries the cloud's status, local the one
    // still in the database.
    if (!_dbTask->getLiveFileByFileId(_syncId, item.fileId, &local)) continue;
    applyKnownItem(item, local, false);
  }
  _guard.applying = false;
}

// Carries out the host's answer for both sides in one transaction, so a failed commit leaves all
// the rows held and the answer can be tried again.
void StorageHandler::settleHeldDeletes() {
  loadHeldDeletes();
  // Taking and clearing in one step means an answer is acted on once, and one given during the
  // work below waits for the next call.
  int answer = _guard.answer.exchange(DeleteGuardState::kNone);
  if (answer == DeleteGuardState::kNone) return;
  bool accept = answer == DeleteGuardState::kAccept;
  _dbTask->beginT();
  // Here: accepted, the removals are recorded and go to the cloud's trash;
  // refused, the items come down again.
  std::vector<HeldDelete> localRows;
  std::vector<FileInfo> local = heldRecords(DeleteSide::kLocal, HeldState::kHeld, &localRows);
  keepTopmost(&local);
  for (const HeldDelete& held : localRows) _dbTask->dropHeldDelete(held.fileId);
  // Local rows are stored only as held, so the whole set can go. cloudIds also contains listed
  // items still to be weighed, which is why the cloud side erases id by id.
  _guard.localIds.clear();
  bool listAgain = false;
  for (const FileInfo& record : local) {
    PathStatus st;
    // For an item that is on disk again, or whose absence is not certain, only the held row goes;
    // its record is left alone.
    if (statPath(absolutePath(record.path), &st) == 0 || !isMissingError(errno)) continue;  // back
    FileInfo parent;
    if (accept) {
      if (!removalGivesWay(record)) recordLocalRemoval(*_dbTask, record);
    } else if (_dbTask->getFileByPath(parentPathSlash(record.path), -1, &parent) && parent.fileId <= 0) {
      // Moved into a folder that never reached the cloud: the move never
      // did either. Forgotten here, the item comes down where the cloud has it.
      _dbTask->forgetTree(_syncId, record.path);
      listAgain = true;
    } else if (record.type == TYPE_FILE) {
      _dbTask->setStatusByFileId(_syncId, record.fileId, L_TO_DOWNLOAD);
    } else {
      _dbTask->markTreeToFetch(_syncId, record);
    }
  }
  // In the cloud: accepted, the local items go to the trash as the listing
  // said; refused, they are recorded anew by the next scan and go up again.
  std::vector<HeldDelete> cloudRows;
  std::vector<FileInfo> cloud = heldRecords(DeleteSide::kCloud, HeldState::kHeld, &cloudRows);
  if (accept) {
    applyCloudRemovals(cloudRows);
  } else {
    keepTopmost(&cloud);
    for (const HeldDelete& held : cloudRows) {
      _dbTask->dropHeldDelete(held.fileId);
      _guard.cloudIds.erase(held.fileId);
    }
    for (const FileInfo& record : cloud) _dbTask->forgetTree(_syncId, record.path);
    if (!cloud.empty()) _bNeedReparse = true;
  }
  if (_dbTask->endT() != 0) {
    printf("the answer on the held deletions is not recorded (the database refused it): next pass\n");
    int none = DeleteGuardState::kNone;  // an answer given since stands
    // Puts the answer back only if no other has arrived: after a failed accept, a restore given
    // meanwhile wins.
    _guard.answer.compare_exchange_strong(none, answer);
    reloadHeldDeletes();
    return;
  }
  // Done only after the commit, since the full listing serves the records forgotten above.
  if (listAgain) {
    // No round is out: the next one lists the whole cloud folder.
    _manager->mainDb().setLastSyncTime(_syncId, 0);
    _sequence = -1;
  }
  printf("the held deletions of %zu local and %zu cloud items are %s\n", local.size(), cloud.size(),
         accept ? "carried out" : "taken back");
  refreshHeldCount(false);
}

// Only stores the answer and wakes the task thread; settleHeldDeletes does the work. A second
// answer given before that replaces the first.
void StorageHandler::confirmDeletes(bool accept) {
  if (_guard.heldItems.load() == 0) {
    printf("confirmDeletes: nothing is held in sync folder %d, ignored\n", _syncId);
    return;
  }
  printf("confirmDeletes: sync folder %d, %s\n", _syncId, accept ? "accept" : "restore");
  _guard.answer = accept ? DeleteGuardState::kAccept : DeleteGuardState::kRestore;
  _taskQueue.pushEmpty();
}

}  // namespace tarvo
