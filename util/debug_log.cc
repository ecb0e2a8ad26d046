/*
 * Makes sure the log folder exists before opening debug.log inside it, and closes per-folder files
 * through a table guarded by a mutex.
 */
#include "util/debug_log.h"

#include "util/config.h"
#include "util/fatal.h"
#include "util/fs.h"

namespace tarvo {

DebugLog* debugLog = nullptr;

DebugLog::DebugLog() {
  std::string folder = joinPath(config::dataDir, "log");
  PathStatus st;
  if (statPath(folder, &st) != 0 && createFolder(folder) != 0)
    fatalExit(50, "can not create the log path...\n");
  _file = openFile(joinPath(folder, "debug.log"), "a");
}

void DebugLog::closeSyncLog(int syncId) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = _files.find(syncId);
  if (it == _files.end()) return;
  fclose(it->second);
  // Erasing the closed pointer makes a second call for the same id return early.
  _files.erase(it);
}

}  // namespace tarvo
