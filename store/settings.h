// The process-wide settings record, read from the host's settings table.
//
// Every thread reads the settings (the exclusion filter, the handlers) while
// a reload may replace them, so readers get a copy taken under a lock and the
// loader writes a whole new record under the same lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvo {

struct Settings {
  float syncTimeInterval = -1.0f;  // minutes
  int replaceStrategy = -1;
  int remoteDeleteStrategy = -1;
  int localDeleteStrategy = -1;
  std::vector<std::string> extRuledOut;  // extensions without the dot
  // The guard against mass deletion: a deletion of at least deleteGuardCount
  // items that are at least deleteGuardShare percent of the synced items, or
  // of at least deleteGuardMax items, waits for the host. A count of 0 turns
  // the guard off.
  int deleteGuardCount = 100;
  int deleteGuardShare = 25;
  int deleteGuardMax = 2000;
};

// A copy of the current record.
Settings currentSettings();
// Replaces the record as a whole.
void storeSettings(const Settings& settings);
// Puts back the record with every value unset.
void resetSettings();
// Runs `change` on the record under the lock, so that a reload that keeps
// some earlier values is one step for every reader. `change` must not call
// the functions above.
void updateSettings(const std::function<void(Settings* record)>& change);

// The excluded extensions from the text of the extRuledOut setting: "tmp",
// "swp" and "lock", then the ";"-separated pieces of the text with line feeds
// and tabs removed, empty pieces skipped and blanks trimmed from each end.
std::vector<std::string> parseExtRuledOut(const std::string& text);

}  // namespace tarvo
