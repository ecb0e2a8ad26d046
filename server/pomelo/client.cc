/*
 * Runs one client connection on a private libuv loop thread; calls from other threads leave work
 * under _mu and ring _wake. The loop thread then starts an attempt or sends queued requests, and
 * an attempt goes from connect through the handshake to answers, pushes and heartbeats. A broken
 * connection ends in lose(), which plans another attempt, or in stop(), which waits for a new
 * connect(). A request leaves the maps under the lock and is completed after unlocking, so its
 * callback runs once and may call the client again. Closing raises _generation, telling loops that
 * their connection is gone.
 */
#include "server/pomelo/client.h"

#include <jansson.h>
#include <stdarg.h>
#include <stdio.h>

#include "server/pomelo/message.h"

namespace tarvo {
namespace pomelo {

namespace {

// Time-outs are noticed only on a sweep, so one may be reported up to about this long after it ran
// out.
constexpr int kSweepIntervalMs = 2000;
constexpr int kSecondMs = 1000;

// libuv takes a plain function pointer, so the method is a template argument and each timer gets
// its own function. The client is found through timer->data, which the constructor sets.
template <void (Client::*Method)()>
void timerCallback(uv_timer_t* timer) {
  (static_cast<Client*>(timer->data)->*Method)();
}

// The text as compact JSON; false when it is not JSON.
bool compactJson(const char* text, std::string* out) {
  json_error_t error;
  json_t* value = json_loads(text, JSON_DECODE_ANY, &error);
  if (!value) return false;
  char* dumped = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
  json_decref(value);
  if (!dumped) return false;
  out->assign(dumped);
  free(dumped);
  return true;
}

// A received JSON body must parse exactly to its last byte.
bool isJson(const std::string& body) {
  json_error_t error;
  // "\u0000" inside a string is valid JSON; the readers decide about it.
  json_t* value = json_loadb(body.data(), body.size(), JSON_DECODE_ANY | JSON_ALLOW_NUL, &error);
  if (!value) return false;
  json_decref(value);
  return true;
}

}  // namespace

Client::Client(pc_client_t* outer, void* exData, const pc_client_config_t& config)
    : _outer(outer),
      _exData(exData),
      _config(config),
      _policy{config.reconn_delay, config.reconn_delay_max, config.reconn_exp_backoff != 0},
      _stepLimit(reconnectStepLimit(_policy)) {
  uv_loop_init(&_loop);
  uv_async_init(&_loop, &_wake, [](uv_async_t* async) {
    static_cast<Client*>(async->data)->onWake();
  });
  _wake.data = this;
  for (uv_timer_t* timer : {&_connTimer, &_heartbeatTimer, &_sweepTimer, &_reconnTimer}) {
    uv_timer_init(&_loop, timer);
    timer->data = this;
  }
  // Last, because run() uses the loop and the handles at once.
  _thread = std::thread([this] { run(); });
}

Client::~Client() {
  {
    std::lock_guard<std::mutex> lock(_mu);
    _quitWanted = true;
  }
  // The flag is set before the wake-up: libuv may merge several sends into one callback, so
  // onWake() relies on flags, not on the number of calls.
  uv_async_send(&_wake);
  _thread.join();
  uv_loop_close(&_loop);
  // After the join no event can fire, so nothing uses exData when it is destroyed.
  for (auto& handler : _handlers)
    if (handler.destructor) handler.destructor(handler.exData);
}

int64_t Client::nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Returns when no active handle is left. The open _wake handle keeps the loop alive between
// connections until the quit path closes it.
void Client::run() { uv_run(&_loop, UV_RUN_DEFAULT); }

// ---- operations, any thread ----

int Client::addHandler(pc_event_cb_t cb, void* exData, pc_ex_data_destructor_t destructor) {
  std::lock_guard<std::mutex> lock(_mu);
  int id = _nextHandlerId++;
  _handlers.push_back(Handler{id, cb, exData, destructor});
  return id;
}

int Client::removeHandler(int id) {
  Handler removed{};
  {
    std::lock_guard<std::mutex> lock(_mu);
    auto it = _handlers.begin();
    while (it != _handlers.end() && it->id != id) ++it;
    if (it == _handlers.end()) return PC_RC_NOT_FOUND;
    removed = *it;
    _handlers.erase(it);
  }
  if (removed.destructor) removed.destructor(removed.exData);
  return PC_RC_OK;
}

int Client::connect(const char* host, int port, const char* handshakeOpts) {
  if (!host || port < 0 || port > 65535) return PC_RC_INVALID_ARG;
  std::string opts;
  // Parsed before the state is touched: options that are not a JSON object or array are refused
  // and leave the client as it was.
  if (handshakeOpts) {
    json_error_t error;
    json_t* value = json_loads(handshakeOpts, 0, &error);
    if (!value) return PC_RC_INVALID_JSON;
    char* dumped = json_dumps(value, JSON_COMPACT);
    json_decref(value);
    opts = dumped ? dumped : "";
    free(dumped);
  }
  {
    std::lock_guard<std::mutex> lock(_mu);
    // A second connect while one is under way succeeds, but its host, port and options are
    // ignored.
    if (_state == PC_ST_CONNECTING || _state == PC_ST_CONNECTED) return PC_RC_OK;
    if (_state != PC_ST_INITED) return PC_RC_INVALID_STATE;
    _host = host;
    _port = port;
    _handshakeOpts = opts;
    _state = PC_ST_CONNECTING;
    _connectWanted = true;
  }
  uv_async_send(&_wake);
  return PC_RC_OK;
}

int Client::state() {
  std::lock_guard<std::mutex> lock(_mu);
  return _state;
}

bool Client::codeRequest(const pc_request_t& request, std::string* package) const {
  uint16_t code = 0;
  if (_hs.hasDict) {
    auto it = _hs.routeToCode.find(request.route);
    if (it != _hs.routeToCode.end()) code = it->second;
  }
  std::string body;
  if (_hs.hasProtos && _hs.clientProtos.has(request.route)) {
    json_error_t error;
    json_t* value = json_loads(request.msg.c_str(), JSON_DECODE_ANY, &error);
    bool coded = value && _hs.clientProtos.encode(request.route, value, &body);
    json_decref(value);
    if (!coded) return false;
  } else {
    body = request.msg;
  }
  std::string message;
  if (!encodeMessage(kMsgRequest, request.id, request.route, code, body, &message)) return false;
  return encodePackage(PC_PKG_DATA, message.data(), message.size(), package);
}

// An error return means that the callback will not run: the request belongs to the unique_ptr
// until it enters _requests, and each early return frees it.
int Client::request(const char* route, const char* msg, void* exData, int timeout,
                    pc_request_cb_t cb) {
  if (!route || !msg || !cb || (timeout <= 0 && timeout != PC_WITHOUT_TIMEOUT))
    return PC_RC_INVALID_ARG;
  auto request = std::make_unique<pc_request_t>();
  request->client = _outer;
  request->route = route;
  request->exData = exData;
  request->timeout = timeout;
  request->cb = cb;
  request->issuedMs = nowMs();
  if (!compactJson(msg, &request->msg)) {
    std::lock_guard<std::mutex> lock(_mu);
    return _state == PC_ST_CONNECTING || _state == PC_ST_CONNECTED ? PC_RC_ERROR
                                                                   : PC_RC_INVALID_STATE;
  }
  {
    std::lock_guard<std::mutex> lock(_mu);
    if (_state != PC_ST_CONNECTING && _state != PC_ST_CONNECTED) return PC_RC_INVALID_STATE;
    // Ids run 1 .. 0xFFFFFFFE and skip any still waiting for an answer.
    do {
      // After 0xFFFFFFFE the next id is 1, so 0 and 0xFFFFFFFF are never given out. A request
      // refused below still uses up its id.
      request->id = _nextId;
      _nextId = _nextId >= 0xFFFFFFFEu ? 1 : _nextId + 1;
    } while (_idToSeq.count(request->id));
    // Coding with what is held now refuses what cannot be framed before
    // anything is queued; a request that waits for the handshake is coded
    // again then, with what that handshake gave.
    std::string package;
    if (!codeRequest(*request, &package)) return PC_RC_ERROR;
    // Kept only when connected. A lost connection resets the queue, so a package coded for one
    // handshake is not sent after another.
    if (_state == PC_ST_CONNECTED) request->package.swap(package);
    // The sequence number, unlike the id, does not start over at 1, so the map stays in issue
    // order.
    uint64_t seq = _nextSeq++;
    _idToSeq[request->id] = seq;
    _requests[seq] = request.release();
  }
  uv_async_send(&_wake);
  return PC_RC_OK;
}

// ---- network thread ----

void Client::onWake() {
  bool quit, connectWanted;
  {
    std::lock_guard<std::mutex> lock(_mu);
    quit = _quitWanted;
    connectWanted = _connectWanted;
    _connectWanted = false;
  }
  if (quit) {
    closeConnection();
    uv_timer_stop(&_reconnTimer);
    // Set before the reset: a callback that issues a new request is then refused instead of adding
    // to a queue that nobody serves.
    setState(PC_ST_NOT_INITED);
    resetRequests();
    uv_close(reinterpret_cast<uv_handle_t*>(&_wake), nullptr);
    for (uv_timer_t* timer : {&_connTimer, &_heartbeatTimer, &_sweepTimer, &_reconnTimer})
      uv_close(reinterpret_cast<uv_handle_t*>(timer), nullptr);
    return;
  }
  if (connectWanted) {
    _attempts = 0;
    startAttempt();
  }
  if (_handshaken) flushRequests();
  updateSweepTimer();
}

void Client::startAttempt() {
  std::string host;
  int port;
  {
    std::lock_guard<std::mutex> lock(_mu);
    if (_state != PC_ST_CONNECTING) return;
    host = _host;
    port = _port;
  }
  closeConnection();
  _generation++;
  _transport.reset(new Transport(&_loop, this, _config.transport_name != PC_TR_NAME_UV_TCP));
  int timeoutMs = _config.conn_timeout * kSecondMs;
  _connDeadlineMs = nowMs() + timeoutMs;
  uv_timer_start(&_connTimer, timerCallback<&Client::onConnectTimeout>, timeoutMs, 0);
  // Last: a failure may be reported from inside.
  _transport->connect(host, port);
}

void Client::closeConnection() {
  // This can run deep inside a call from the transport it destroys, as when onPlaintext() ends in
  // lose(). Callers compare _generation before they go on with the old connection.
  _generation++;
  _transport.reset();
  uv_timer_stop(&_connTimer);
  uv_timer_stop(&_heartbeatTimer);
  _reader.clear();
  _handshaken = false;
  _heartbeatWaiting = false;
}

void Client::setState(int state) {
  std::lock_guard<std::mutex> lock(_mu);
  _state = state;
}

void Client::lose(int event, const char* reason) {
  kitLog(PC_LOG_WARN, "connection lost: %s", reason ? reason : "");
  // The order matters: the connection is closed and the state set first, so that request callbacks
  // and handlers see PC_ST_CONNECTING and new requests are queued for the next connection.
  // Planning comes last because it checks what the handlers left.
  closeConnection();
  setState(PC_ST_CONNECTING);
  resetRequests();
  fireEvent(event, reason, nullptr);
  scheduleReconnect();
}

void Client::stop(int event, const char* reason) {
  kitLog(PC_LOG_WARN, "client stopped: %s", reason ? reason : "kicked");
  closeConnection();
  uv_timer_stop(&_reconnTimer);
  setState(PC_ST_INITED);
  resetRequests();
  fireEvent(event, reason, nullptr);
}

void Client::scheduleReconnect() {
  // A handler may have changed the state in the meantime.
  if (state() != PC_ST_CONNECTING) return;
  if (!_config.enable_reconn) return stop(PC_EV_CONNECT_FAILED, "Reconn Disabled");
  _attempts++;
  // With a limit of 3, losses one to three each plan a new attempt and the fourth stops the
  // client. A handshake answer sets the count back to 0.
  if (_config.reconn_max_retry != PC_ALWAYS_RETRY && _attempts > _config.reconn_max_retry) {
    _attempts = 0;
    return stop(PC_EV_CONNECT_FAILED, "Exceed Max Retry");
  }
  int wait = drawReconnectWait(_policy, _stepLimit, _attempts);
  int unitMs = _config.test_delay_unit_ms > 0 ? _config.test_delay_unit_ms : kSecondMs;
  uv_timer_start(&_reconnTimer, timerCallback<&Client::startAttempt>,
                 static_cast<uint64_t>(wait) * unitMs, 0);
}

void Client::fireEvent(int event, const char* arg1, const char* arg2) {
  std::vector<Handler> handlers;
  {
    std::lock_guard<std::mutex> lock(_mu);
    // Handlers are called from a copy, unlocked, so they may add or remove handlers.
    handlers = _handlers;
  }
  for (auto& handler : handlers) handler.cb(_outer, event, handler.exData, arg1, arg2);
}

void Client::complete(pc_request_t* request, int rc, const char* text) {
  // The request lives only until its callback returns. Text is passed only with PC_RC_OK.
  request->cb(request, rc, rc == PC_RC_OK ? text : nullptr);
  delete request;
}

void Client::resetRequests() {
  std::map<uint64_t, pc_request_t*> requests;
  {
    std::lock_guard<std::mutex> lock(_mu);
    // Emptying both maps in one step means that a late answer or write failure finds nothing to
    // complete twice.
    requests.swap(_requests);
    _idToSeq.clear();
  }
  for (auto& entry : requests) complete(entry.second, PC_RC_RESET, nullptr);
  // Requests issued by the callbacks above have rung _wake, and onWake() starts the sweep again
  // for them.
  uv_timer_stop(&_sweepTimer);
}

void Client::flushRequests() {
  std::vector<std::pair<uint32_t, std::string>> packages;
  std::vector<pc_request_t*> failed;
  {
    std::lock_guard<std::mutex> lock(_mu);
    for (auto it = _requests.begin(); it != _requests.end();) {
      pc_request_t* request = it->second;
      if (request->sent) {
        ++it;
        continue;
      }
      // An empty package marks a request queued before the handshake; it is coded now with the
      // dictionary and definitions held since.
      if (request->package.empty() && !codeRequest(*request, &request->package)) {
        failed.push_back(request);
        _idToSeq.erase(request->id);
        it = _requests.erase(it);
        continue;
      }
      request->sent = true;
      packages.emplace_back(request->id, std::move(request->package));
      request->package.clear();
      ++it;
    }
  }
  uint64_t generation = _generation;
  for (auto& package : packages) {
    // If a send ends in a closed connection, the packages left over are dropped; their requests
    // have been reset by then.
    if (_generation != generation) break;
    _transport->send(package.second, {package.first});
  }
  for (pc_request_t* request : failed) complete(request, PC_RC_ERROR, nullptr);
}

void Client::updateSweepTimer() {
  bool needed = false;
  {
    std::lock_guard<std::mutex> lock(_mu);
    for (auto& entry : _requests) {
      if (entry.second->timeout != PC_WITHOUT_TIMEOUT) {
        needed = true;
        break;
      }
    }
  }
  if (!needed) {
    uv_timer_stop(&_sweepTimer);
  } else if (!uv_is_active(reinterpret_cast<uv_handle_t*>(&_sweepTimer))) {
    // Started only when idle: restarting it for each new request could put off the sweep without
    // end.
    int interval = _config.test_sweep_interval_ms > 0 ? _config.test_sweep_interval_ms
                                                       : kSweepIntervalMs;
    uv_timer_start(&_sweepTimer, timerCallback<&Client::sweepRequests>, interval, interval);
  }
}

void Client::sweepRequests() {
  std::vector<pc_request_t*> expired;
  int64_t now = nowMs();
  {
    std::lock_guard<std::mutex> lock(_mu);
    for (auto it = _requests.begin(); it != _requests.end();) {
      pc_request_t* request = it->second;
      // Issued at 10000 ms with a limit of 1 second, a request expires on the first sweep at 11000
      // ms or later, sent or not. Widening before the multiplication keeps a large limit from
      // overflowing int.
      if (request->timeout != PC_WITHOUT_TIMEOUT &&
          request->issuedMs + int64_t(request->timeout) * kSecondMs <= now) {
        expired.push_back(request);
        _idToSeq.erase(request->id);
        it = _requests.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (pc_request_t* request : expired) complete(request, PC_RC_TIMEOUT, nullptr);
  updateSweepTimer();
}

void Client::sendPackage(PackageType type, bool atHead) {
  std::string package;
  encodePackage(type, nullptr, 0, &package);
  _transport->send(package, {}, atHead);
}

void Client::onTcpConnected() {
  uv_timer_stop(&_connTimer);
  std::string request;
  {
    std::lock_guard<std::mutex> lock(_mu);
    json_t* user = nullptr;
    if (!_handshakeOpts.empty()) {
      json_error_t error;
      user = json_loads(_handshakeOpts.c_str(), 0, &error);
    }
    // What earlier handshakes gave is passed in, so the request can name the dictionary and
    // definitions already held.
    request = buildHandshakeRequest(_hs, user, kitClientType().c_str());
    json_decref(user);
  }
  std::string package;
  encodePackage(PC_PKG_HANDSHAKE, request.data(), request.size(), &package);
  _transport->send(package, {}, true);
  // If connecting took 2 of 5 seconds, the handshake gets the other 3. A deadline already passed
  // gives 0, since a negative value would become a huge unsigned delay.
  int64_t left = _connDeadlineMs - nowMs();
  uv_timer_start(&_connTimer, timerCallback<&Client::onConnectTimeout>, left > 0 ? left : 0, 0);
}

void Client::onConnectTimeout() { lose(PC_EV_CONNECT_ERROR, "Connect Timeout"); }

void Client::onFailure(Transport::Failure failure) {
  // Only a failed TLS handshake stops the client outright; the others go through lose(), reported
  // as a connect error or, once connected, as an unexpected disconnect.
  switch (failure) {
    case Transport::kDnsError:
      return lose(PC_EV_CONNECT_ERROR, "DNS Resolve Error");
    case Transport::kConnStartError:
      return lose(PC_EV_CONNECT_ERROR, "UV Conn Error");
    case Transport::kConnectError:
      return lose(PC_EV_CONNECT_ERROR, "Connect Error");
    case Transport::kTlsHandshakeError:
      return stop(PC_EV_CONNECT_FAILED, "TLS Handshake Error");
    case Transport::kTlsError:
      return lose(PC_EV_UNEXPECTED_DISCONNECT, "TLS Error");
    case Transport::kReadErrorOrClose:
      return lose(PC_EV_UNEXPECTED_DISCONNECT, "Read Error Or Close");
  }
}

void Client::onWriteFailed(const std::vector<uint32_t>& requestIds, int status) {
  kitLog(PC_LOG_ERROR, "write failed: %s", uv_strerror(status));
  std::vector<pc_request_t*> failed;
  {
    std::lock_guard<std::mutex> lock(_mu);
    for (uint32_t id : requestIds) {
      auto it = _idToSeq.find(id);
      if (it == _idToSeq.end()) continue;
      failed.push_back(_requests[it->second]);
      _requests.erase(it->second);
      _idToSeq.erase(it);
    }
  }
  for (pc_request_t* request : failed) complete(request, PC_RC_ERROR, nullptr);
}

void Client::onPlaintext(const std::string& data) {
  // One feed may hold several packages, and handling one may close the connection. The rest then
  // belongs to a dead connection and is left alone.
  uint64_t generation = _generation;
  _reader.feed(data.data(), data.size());
  PackageReader::Package package;
  while (_generation == generation && _reader.next(&package)) handlePackage(package);
}

void Client::handlePackage(const PackageReader::Package& package) {
  switch (package.type) {
    case PC_PKG_HANDSHAKE:
      return onHandshake(package.body);
    case PC_PKG_HEARBEAT:
      // An answer that nobody waits for is ignored, so it does not move the next beat.
      if (_heartbeatWaiting) {
        _heartbeatWaiting = false;
        startHeartbeatInterval();
      }
      return;
    case PC_PKG_DATA:
      if (_handshaken) handleData(package.body);
      return;
    case PC_PKG_KICK:
      return stop(PC_EV_KICKED_BY_SERVER, nullptr);
    default:
      return;  // not a package a server sends; dropped
  }
}

void Client::onHandshake(const std::string& body) {
  if (_handshaken) return;
  uv_timer_stop(&_connTimer);
  _attempts = 0;
  bool ok;
  int heartbeatMs;
  {
    std::lock_guard<std::mutex> lock(_mu);
    ok = readHandshakeResponse(body, &_hs);
    heartbeatMs = _hs.heartbeatMs;
  }
  if (!ok) return stop(PC_EV_CONNECT_FAILED, "Handshake Error");
  sendPackage(PC_PKG_HANDSHAKE_ACK);
  _handshaken = true;
  if (heartbeatMs > 0) startHeartbeatInterval();
  setState(PC_ST_CONNECTED);
  uint64_t generation = _generation;
  fireEvent(PC_EV_CONNECTED, nullptr, nullptr);
  if (_generation == generation) flushRequests();
}

void Client::startHeartbeatInterval() {
  int heartbeatMs;
  {
    std::lock_guard<std::mutex> lock(_mu);
    heartbeatMs = _hs.heartbeatMs;
  }
  uv_timer_start(&_heartbeatTimer, timerCallback<&Client::onHeartbeatDue>, heartbeatMs, 0);
}

void Client::onHeartbeatDue() {
  // One timer serves two phases. With an interval of 1000 ms a beat goes out at 1000; answered at
  // 1300, the next follows at 2300, and unanswered, the connection is lost at 3000.
  if (_heartbeatWaiting) return lose(PC_EV_UNEXPECTED_DISCONNECT, "HB Timeout");
  int heartbeatMs;
  {
    std::lock_guard<std::mutex> lock(_mu);
    heartbeatMs = _hs.heartbeatMs;
  }
  _heartbeatWaiting = true;
  // Started before the send: if the send closes the connection, the timer is stopped with it and
  // not started afterwards.
  uv_timer_start(&_heartbeatTimer, timerCallback<&Client::onHeartbeatDue>,
                 static_cast<uint64_t>(heartbeatMs) * 2, 0);
  sendPackage(PC_PKG_HEARBEAT);
}

void Client::handleData(const std::string& body) {
  Message message;
  if (!decodeMessage(body.data(), body.size(), &message))
    return lose(PC_EV_PROTO_ERROR, "Decode Error");
  if (message.type == kMsgResponse) {
    if (!isJson(message.body)) return lose(PC_EV_PROTO_ERROR, "Decode Error");
    pc_request_t* request = nullptr;
    {
      std::lock_guard<std::mutex> lock(_mu);
      auto it = _idToSeq.find(message.id);
      if (it != _idToSeq.end()) {
        request = _requests[it->second];
        _requests.erase(it->second);
        _idToSeq.erase(it);
      }
    }
    // No request waits for it (for instance it timed out): dropped.
    if (request) complete(request, PC_RC_OK, message.body.c_str());
    return;
  }
  if (message.type != kMsgPush) return;  // requests and notifies from a server: dropped
  std::string route = message.route;
  std::string text;
  bool decoded = true;
  {
    std::lock_guard<std::mutex> lock(_mu);
    if (message.routeCompressed) {
      auto it = _hs.codeToRoute.find(message.routeCode);
      route = _hs.hasDict && it != _hs.codeToRoute.end() ? it->second : "";
    }
    if (!route.empty() && _hs.hasProtos && _hs.serverProtos.has(route)) {
      json_t* value = _hs.serverProtos.decode(route, message.body.data(), message.body.size());
      char* dumped = value ? json_dumps(value, JSON_COMPACT) : nullptr;
      json_decref(value);
      decoded = dumped != nullptr;
      if (dumped) text = dumped;
      free(dumped);
    } else {
      decoded = isJson(message.body);
      text = message.body;
    }
  }
  // Reported after unlocking, since lose() takes _mu itself. The missing route comes first, so it
  // wins when the body is bad too.
  if (route.empty()) return lose(PC_EV_PROTO_ERROR, "No Route Specified");
  if (!decoded) return lose(PC_EV_PROTO_ERROR, "Decode Error");
  fireEvent(PC_EV_USER_DEFINED_PUSH, route.c_str(), text.c_str());
}

}  // namespace pomelo
}  // namespace tarvo
