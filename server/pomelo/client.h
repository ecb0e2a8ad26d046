// The client object behind pomelo.h: state, request queue, timers,
// handshake, heartbeat and reconnection, around one Transport at a time.
#pragma once

#include <stdint.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <uv.h>

#include "server/pomelo/handshake.h"
#include "server/pomelo/package.h"
#include "server/pomelo/pomelo.h"
#include "server/pomelo/reconnect_delay.h"
#include "server/pomelo/transport.h"

struct pc_request_s {
  pc_client_t* client;
  uint32_t id;
  std::string route;
  std::string msg;  // compact JSON
  void* exData;
  int timeout;  // seconds, or PC_WITHOUT_TIMEOUT
  pc_request_cb_t cb;
  int64_t issuedMs;     // steady clock
  bool sent = false;    // handed to the transport
  std::string package;  // coded package, when coded already
};

namespace tarvo {
namespace pomelo {

// The client type named in handshakes (pc_lib_init).
std::string kitClientType();
void kitLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

class Client : private Transport::Listener {
 public:
  Client(pc_client_t* outer, void* exData, const pc_client_config_t& config);
  // Stops the network thread. REQUIRES: not called on the network thread.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void* exData() const { return _exData; }
  bool onNetworkThread() const { return std::this_thread::get_id() == _thread.get_id(); }

  int addHandler(pc_event_cb_t cb, void* exData, pc_ex_data_destructor_t destructor);
  int removeHandler(int id);
  int connect(const char* host, int port, const char* handshakeOpts);
  int state();
  int request(const char* route, const char* msg, void* exData, int timeout, pc_request_cb_t cb);

 private:
  struct Handler {
    int id;
    pc_event_cb_t cb;
    void* exData;
    pc_ex_data_destructor_t destructor;
  };

  // ---- any thread, REQUIRES: _mu held ----
  bool codeRequest(const pc_request_t& request, std::string* package) const;
  void setStateLocked(int state) { _state = state; }

  // ---- network thread only ----
  void run();
  void onWake();
  void startAttempt();
  void closeConnection();
  void lose(int event, const char* reason);  // reconnection follows
  void stop(int event, const char* reason);  // the client stops
  void scheduleReconnect();
  void setState(int state);
  void fireEvent(int event, const char* arg1, const char* arg2);
  void resetRequests();
  void flushRequests();
  void sweepRequests();
  void updateSweepTimer();
  void sendPackage(PackageType type, bool atHead = false);
  void handlePackage(const PackageReader::Package& package);
  void handleData(const std::string& body);
  void onHandshake(const std::string& body);
  void startHeartbeatInterval();
  void onHeartbeatDue();
  void onConnectTimeout();
  void complete(pc_request_t* request, int rc, const char* text);

  // Transport::Listener
  void onTcpConnected() override;
  void onPlaintext(const std::string& data) override;
  void onFailure(Transport::Failure failure) override;
  void onWriteFailed(const std::vector<uint32_t>& requestIds, int status) override;

  static int64_t nowMs();

  pc_client_t* const _outer;
  void* const _exData;
  const pc_client_config_t _config;
  const ReconnectPolicy _policy;
  const int _stepLimit;

  // Guards everything down to the next comment; never held while a handler
  // or callback runs.
  std::mutex _mu;
  int _state = PC_ST_INITED;
  std::string _host;
  int _port = 0;
  std::string _handshakeOpts;  // compact JSON, or empty for none
  bool _connectWanted = false;
  bool _quitWanted = false;
  std::vector<Handler> _handlers;
  int _nextHandlerId = 0;
  uint32_t _nextId = 1;
  std::map<uint64_t, pc_request_t*> _requests;  // owned; by issue order
  std::unordered_map<uint32_t, uint64_t> _idToSeq;
  uint64_t _nextSeq = 1;
  HandshakeData _hs;  // written on the network thread, read to code requests

  // Network thread only.
  uv_loop_t _loop;
  uv_async_t _wake;
  uv_timer_t _connTimer;       // TCP connect, then the handshake
  uv_timer_t _heartbeatTimer;  // interval H, then the wait of 2H
  uv_timer_t _sweepTimer;      // request time-outs
  uv_timer_t _reconnTimer;
  std::unique_ptr<Transport> _transport;
  uint64_t _generation = 0;  // grows with every attempt and every close
  PackageReader _reader;
  int64_t _connDeadlineMs = 0;
  bool _handshaken = false;
  bool _heartbeatWaiting = false;
  int _attempts = 0;

  std::thread _thread;  // the network thread; started last
};

}  // namespace pomelo
}  // namespace tarvo
