// Test support: runs the cloud emulator as a child process on an address of
// its own in 127.0.0.0/8 and talks to its control interface.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/test_dir.h"

typedef struct json_t json_t;

namespace tarvo {
namespace testing {

class EmulatorProcess {
 public:
  EmulatorProcess() = default;
  // Stops the process if it still runs; its data folder goes with it.
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  // Starts `node emulator/cli.js --data DIR --host 127.x.y.z ARGS...` and
  // waits for its ready line. False (with the reason in error()) when it
  // did not come up.
  bool start(const std::vector<std::string>& args = {});
  // Ends the process by its id and waits for it. Returns its exit status.
  int stop();

  const std::string& error() const { return _error; }
  // Members of the ready line.
  std::string info(const char* key) const;
  long long infoInt(const char* key) const;
  const std::string& host() const { return _host; }
  // The process's user and system CPU seconds so far (0 when it is not
  // running).
  double cpuSeconds() const;
  // The authority the emulator's certificates chain to, as PEM text.
  std::string caPem() const;

  // One control request; `body` is JSON text or empty. The parsed answer
  // (owned by the caller), or null when the request failed.
  json_t* control(const char* method, const std::string& path, const std::string& body = "");
  // The event log entries of a kind ("handshake", "route", ...), owned by
  // the caller: a JSON array.
  json_t* logEntries(const char* kind);

 private:
  pid_t _pid = -1;
  TestDir _dataDir;
  std::string _host;
  json_t* _ready = nullptr;  // owned
  std::string _error;
};

}  // namespace testing
}  // namespace tarvo
