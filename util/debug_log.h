// The "log" folder of the data folder and its "debug.log".
//
// The engine writes its diagnostic lines to standard output, where the host
// collects them; debug.log is created and held open for appending, and the
// per-folder table exists so that a handler can close its own file.
#pragma once

#include <stdio.h>

#include <map>
#include <mutex>

namespace tarvo {

class DebugLog {
 public:
  // Creates <dataDir>/log when missing (exit 50 when it cannot), and opens
  // debug.log in it for appending.
  DebugLog();
  // Closes the per-folder file of a sync folder, if one is registered.
  void closeSyncLog(int syncId);

 private:
  std::mutex _mutex;
  std::map<int, FILE*> _files;  // owned; guarded by _mutex
  FILE* _file = nullptr;        // owned; debug.log, open until the process ends
};

// The process-wide instance; replaced by every initialize, never deleted.
extern DebugLog* debugLog;

}  // namespace tarvo
