// The guard against mass deletion: when one look at a sync folder (a scan,
// a burst of removals the host reports, a polling pass) finds deletions that
// reach the thresholds of the settings, none of them is carried out until
// the host answers with confirmDeletes. Accepted, they go ahead as usual;
// refused, nothing is deleted: items deleted here come back from the cloud,
// items deleted in the cloud go up again from the local copies.
//
// The held deletions live in the sync folder's held_deletes table, so a
// restart keeps them held (and tells the host again). The StorageHandler's
// guard operations are defined in delete_guard.cc.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "store/file_info.h"
#include "store/held_delete.h"

namespace tarvo {

struct GuardLimits {
  int count = 100;  // items; 0 turns the guard off
  int share = 25;   // percent of the synced items
  int max = 2000;   // items, whatever the share
};

// The limits of the current settings.
GuardLimits currentGuardLimits();

// Whether deleting `items` of a folder of `syncedItems` items waits for the
// host: at least limits.count items that are at least limits.share percent
// of the folder, or at least limits.max items.
bool guardHolds(int64_t items, int64_t syncedItems, const GuardLimits& limits);

// Keeps the records of which no other one lies above, in path order.
void keepTopmost(std::vector<FileInfo>* records);

// The host's text for deletions held on `side`: the folder, how many items
// and where they were deleted, in the configured language.
std::string heldDeletesAlertText(const std::string& folder, int64_t items, DeleteSide side);

// How long the host's removal reports must have stopped before they are
// weighed together: a recursive removal comes as a burst of reports.
constexpr std::chrono::milliseconds kRemovalBurstQuiet{2000};

// The guard's state in one handler.
struct DeleteGuardState {
  enum Answer { kNone = 0, kAccept = 1, kRestore = 2 };

  // Host-reported removals of cloud items, by record id, still to be
  // weighed together. The script thread adds, the task thread takes.
  std::mutex reportedLock;
  std::vector<int64_t> reported;                         // guarded by reportedLock
  std::chrono::steady_clock::time_point lastReport;      // guarded by reportedLock

  // The host's last answer; set on the script thread, taken by the task thread.
  std::atomic<int> answer{kNone};
  // Items held on both sides; written by the task thread, read anywhere.
  std::atomic<int64_t> heldItems{0};

  // Task thread, and the merge while the task thread sleeps on _remoteCond:
  bool loaded = false;           // the table was read into the sets below
  std::set<int64_t> localIds;    // held local deletions, by file id
  std::set<int64_t> cloudIds;    // listed or held cloud deletions, by file id
  bool applying = false;         // the guard itself carries cloud removals out
  bool heldChanged = false;      // the merge dropped a held row: the count is stale
};

}  // namespace tarvo
