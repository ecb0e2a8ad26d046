// The process-wide settings record, read from the host's settings table.
//
// Every thread reads the settings (the exclusion filter, the handlers) while
// a reload may replace them, so readers get a copy taken under a lock and the
// loader writes a whole new record under the same lock.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

struct Settings {
  float syncTimeInterval = -1.0f;  // minutes
  int replaceStrategy = -1;
  int remoteDeleteStrategy = -1;
  int localDeleteStrategy = -1;
  std::vector<std::string> extRuledOut;  // extensions without the dot
};

// A copy of the current record.
Settings currentSettings();
// Replaces the record as a whole.
void storeSettings(const Settings& settings);
// Puts back the record with every value unset.
void resetSettings();

}  // namespace tarvo
