// Alerts and error reports to the host, sent one after the other off the
// caller's thread.
//
// One process-wide channel exists from SyncManager::initialize on:
//
//   NotifyChannel::create(hostNotifyUrl(config::uiPort));   // in initialize
//   NotifyChannel::instance()->alert(text, "delete", syncId);  // anywhere
//   NotifyChannel::instance()->reportError(ErrorKind::kCantRename);
//
// Its single worker runs the queued requests in queue order, each one after
// the one before has finished (up to about 10 s each when the host does not
// answer). Status texts do not go through here (see sync_status.h).
#pragma once

#include <stdint.h>

#include <string>

#include "util/thread_pool.h"

namespace tarvo {

// The values of "err" in "handleError", by number.
enum class ErrorKind : int32_t {
  kCantCreateFolder = 0,
  kCantUpload = 1,
  kCantDelete = 2,
  kCantRename = 3,
  kCantNewVersion = 4,
};

// "CANT_CREATE_FOLDER", "CANT_UPLOAD", "CANT_DELETE", "CANT_RENAME",
// "CANT_NEWVERSION"; an empty text for a value outside the table.
const char* errorKindName(ErrorKind kind);

// "http://127.0.0.1:%d/" with the port, as held in an 80-byte buffer. The
// base of every notification (also the manager's _notifyUrl).
std::string hostNotifyUrl(int32_t uiPort);

class NotifyChannel {
 public:
  // Makes the process-wide channel with baseUrl (see hostNotifyUrl) unless
  // one exists already, and returns it. Never destroyed.
  static NotifyChannel* create(const std::string& baseUrl);
  // The process-wide channel; null before create.
  static NotifyChannel* instance();

  // A channel of its own (tests); the process-wide one comes from create.
  // baseUrl is kept to 79 characters.
  explicit NotifyChannel(const std::string& baseUrl);
  // Runs what is still queued, then joins the worker.
  ~NotifyChannel() = default;
  NotifyChannel(const NotifyChannel&) = delete;
  NotifyChannel& operator=(const NotifyChannel&) = delete;

  // Queues "alert?text=...&action=...&taskId=..." and returns at once; the
  // outcome is only logged. taskId is a sync id, or -1.
  void alert(const std::string& text, const std::string& action, int32_t taskId);
  // Prints "errNo:%d\n" and queues "handleError?err=<name>".
  void reportError(ErrorKind kind);

  const char* baseUrl() const { return _baseUrl; }

 private:
  char _baseUrl[80];
  // Owned; one worker, so requests reach the host in the order queued.
  // Declared last: destroyed (drained and joined) first.
  ThreadPool _pool;
};

}  // namespace tarvo
