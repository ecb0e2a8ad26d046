// ServerConnection: the one long-lived Pomelo session of the process. It
// connects to the connector server, authenticates after every connect, keeps
// bAuthenticated, and sends every request with a 30-second time-out.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "server/pomelo/pomelo.h"
#include "util/offline_cause.h"

typedef struct json_t json_t;

namespace tarvo {

class SyncManager;

// True from the end of a successful authentication until the next
// disconnect or kick. Written on the network thread; read anywhere.
extern std::atomic<bool> bAuthenticated;

// Timings a test may shorten. Production code uses the defaults.
struct ServerConnectionTimings {
  int requestTimeout = 30;  // seconds
  int port = 3080;
  int sweepIntervalMs = 0;  // 0: the kit's own (2 s)
  int delayUnitMs = 0;      // 0: reconnection delays in seconds
};

class ServerConnection {
 public:
  // The response, or {"resultCode": kit code} for a time-out or reset, or
  // null when the request was refused before it was queued. Readable during
  // the call only.
  using ResponseCallback = std::function<void(json_t* response)>;

  // Sets up the kit and the client object; results of the kit are ignored.
  ServerConnection(SyncManager* manager, const std::string& host);
  ServerConnection(SyncManager* manager, const std::string& host,
                   const ServerConnectionTimings& timings);
  // Production never destroys the connection; tests do.
  virtual ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // REQUIRES: before connect.
  void setUserId(int64_t userId) { _userId = userId; }

  // Starts connecting; `onAuthenticated` runs on the network thread after
  // every successful authentication. `onSessionCause`, when given, runs on
  // the network thread with the cause of every event that leaves the session
  // unauthenticated, and with kNone after every successful authentication
  // (before onAuthenticated).
  using SessionCauseCallback = std::function<void(OfflineCause cause)>;
  void connect(std::function<void()> onAuthenticated,
               SessionCauseCallback onSessionCause = nullptr);

  // Sends `body` (read, not consumed) on `route`; `callback` is called
  // exactly once, on the network thread, or at once on this thread when the
  // request is refused.
  void request_fileHandler(const char* route, const json_t* body, ResponseCallback callback);

  SyncManager* manager() const { return _manager; }
  // The kit's state of the client (pc_client_state).
  int state() const { return pc_client_state(_client); }

 private:
  struct RequestContext {
    std::string route;
    ResponseCallback callback;
  };

  static void eventHandler(pc_client_t* client, int event, void* exData, const char* arg1,
                           const char* arg2);
  static void onAuthenticated(const pc_request_t* request, int rc, const char* response);
  static void responseHandler(const pc_request_t* request, int rc, const char* response);
  void authenticate();
  void reportCause(OfflineCause cause);

  SyncManager* _manager;       // not owned
  pc_client_t* _client;        // owned; used by the kit's network thread too
  int32_t _handlerId;
  int32_t _timeout;            // seconds
  char _host[256];
  int32_t _port;
  std::atomic<int64_t> _userId{0};
  std::mutex _onAuthenticatedMutex;
  std::function<void()> _onAuthenticated;  // guarded by _onAuthenticatedMutex
  SessionCauseCallback _onSessionCause;    // guarded by _onAuthenticatedMutex
};

}  // namespace tarvo
