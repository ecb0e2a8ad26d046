/*
 * Keeps one Pomelo client, signs in over it and sends requests whose JSON answers go to callbacks.
 * connect stores the session callbacks and starts the client; on PC_EV_CONNECTED authenticate
 * sends the session, and onAuthenticated checks the answer, sets bAuthenticated and calls back. A
 * disconnect or a kick clears the flag, and reportCause passes on why the session is down.
 * request_fileHandler does not look at the flag, so a request can be handed to the client before
 * the sign-in is done.
 */
#include "server/server_connection.h"

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "util/config.h"
#include "server/routes.h"

namespace tarvo {

// One flag for the whole process, not one per connection; it is atomic, so a reader needs no lock.
std::atomic<bool> bAuthenticated{false};

namespace {

constexpr int kAuthVersion = 14;

std::string dumpJson(const json_t* value) {
  char* text = value ? json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
  std::string result = text ? text : "";
  free(text);
  return result;
}

}  // namespace

ServerConnection::ServerConnection(SyncManager* manager, const std::string& host)
    : ServerConnection(manager, host, ServerConnectionTimings()) {}

ServerConnection::ServerConnection(SyncManager* manager, const std::string& host,
                                   const ServerConnectionTimings& timings)
    : _manager(manager) {
  pc_lib_init(nullptr, nullptr);
  pc_lib_set_default_log_level(PC_LOG_DISABLE);
  // The client's size is known only at run time, so its memory comes from calloc, and the
  // destructor cleans the client up before freeing it.
  _client = static_cast<pc_client_t*>(calloc(1, pc_client_size()));
  pc_client_config_t config = PC_CLIENT_CONFIG_DEFAULT;
  config.test_sweep_interval_ms = timings.sweepIntervalMs;
  config.test_delay_unit_ms = timings.delayUnitMs;
  pc_client_init(_client, nullptr, &config);
  _handlerId = pc_client_add_ev_handler(_client, eventHandler, this, nullptr);
  _timeout = timings.requestTimeout;
  memset(_host, 0, sizeof(_host));
  // Copies at most one byte less than the array holds; with the memset above, the text ends in a
  // NUL even when a longer host name is cut.
  strncpy(_host, host.c_str(), sizeof(_host) - 1);
  _port = timings.port;
}

ServerConnection::~ServerConnection() {
  pc_client_cleanup(_client);
  free(_client);
}

void ServerConnection::connect(std::function<void()> onAuthenticated,
                               SessionCauseCallback onSessionCause) {
  {
    std::lock_guard<std::mutex> lock(_onAuthenticatedMutex);
    _onAuthenticated = std::move(onAuthenticated);
    _onSessionCause = std::move(onSessionCause);
  }
  printf("begin connecting %s:%d...\n", _host, _port);
  int rc = pc_client_connect(_client, _host, _port, nullptr);
  if (rc != 0) printf("pc_client_connect error CODE:%d...\n", rc);
}

void ServerConnection::eventHandler(pc_client_t* client, int event, void* exData,
                                    const char* arg1, const char* arg2) {
  auto* self = static_cast<ServerConnection*>(exData);
  switch (event) {
    case PC_EV_USER_DEFINED_PUSH: {
      json_error_t error;
      json_t* message = arg2 ? json_loads(arg2, JSON_DECODE_ANY, &error) : nullptr;
      if (arg1 && strcmp(arg1, kPushRouteMessage) == 0)
        printf("PUSH MESSAGE FROM THE SERVER SIDE...\n");
      json_decref(message);
      break;
    }
    case PC_EV_CONNECTED:
      printf("tcp connection is established...\n");
      self->authenticate();
      break;
    case PC_EV_KICKED_BY_SERVER:
      printf("CLIENT IS KICKED: %d.\n", pc_client_state(client));
      printf("disconnected...\n");
      // Cleared before the report, so the callback already finds the session down.
      bAuthenticated = false;
      self->reportCause(OfflineCause::kSignedInElsewhere);
      break;
    case PC_EV_DISCONNECT:
    case PC_EV_UNEXPECTED_DISCONNECT:
      printf("disconnected...\n");
      bAuthenticated = false;
      self->reportCause(OfflineCause::kServerUnreachable);
      break;
    case PC_EV_CONNECT_ERROR:  // the kit tries again
    case PC_EV_CONNECT_FAILED:  // the kit has given up
      printf("can not connect to the server: %s\n", arg1 ? arg1 : "");
      // The kit names a failed TLS handshake so; the certificate check is
      // what fails it against a server that speaks TLS at all.
      self->reportCause(arg1 && strcmp(arg1, "TLS Handshake Error") == 0
                            ? OfflineCause::kCertificateNotTrusted
                            : OfflineCause::kServerUnreachable);
      break;
    default:  // protocol errors: the kit reconnects
      break;
  }
}

void ServerConnection::reportCause(OfflineCause cause) {
  SessionCauseCallback callback;
  {
    std::lock_guard<std::mutex> lock(_onAuthenticatedMutex);
    // Copied under the lock and called outside it: std::mutex is not recursive, so a callback that
    // calls connect would otherwise deadlock.
    callback = _onSessionCause;
  }
  if (callback) callback(cause);
}

void ServerConnection::authenticate() {
  // The session id, a dash and the current time in whole seconds, in the form abc-1000.
  std::string sid = config::sessionId + "-" + std::to_string(static_cast<long long>(time(nullptr)));
  std::string userId = std::to_string(static_cast<long long>(_userId.load()));
  json_t* body = json_pack("{s:s,s:s,s:i,s:s}", "sid", sid.c_str(), "userId", userId.c_str(),
                           "version", kAuthVersion, "hostname", config::webHost.c_str());
  std::string text = dumpJson(body);
  json_decref(body);
  // The body carries the session id: only the route is printed.
  printf("connectRoute:%s\n", kRouteConnect);
  // The object itself travels as the request's ex data, which is how the static onAuthenticated
  // finds it again.
  pc_request_with_timeout(_client, kRouteConnect, text.c_str(), this, _timeout, onAuthenticated);
}

void ServerConnection::onAuthenticated(const pc_request_t* request, int rc, const char* response) {
  auto* self = static_cast<ServerConnection*>(pc_request_ex_data(request));
  printf("onAuthenticated...\n");
  printf("status: %d\n", rc);
  if (rc == PC_RC_ERROR) {
    printf("Fail to send request to server.\n");
    return;
  }
  if (rc != PC_RC_OK) {
    // No answer in time, or the connection went first.
    self->reportCause(OfflineCause::kServerUnreachable);
    return;
  }
  json_error_t error;
  json_t* answer = response ? json_loads(response, JSON_DECODE_ANY, &error) : nullptr;
  if (!answer) return;
  json_t* code = json_object_get(answer, "resultCode");
  // A missing or non-integer code counts as -1 and so as a refusal. The number is read before the
  // release below, because code is only borrowed from answer.
  long long resultCode = json_is_integer(code) ? json_integer_value(code) : -1;
  json_decref(answer);
  if (resultCode != 0) {
    printf("the server refused the session: %lld\n", resultCode);
    self->reportCause(OfflineCause::kNotSignedIn);
    return;
  }
  std::function<void()> onAuthenticatedCopy;
  {
    std::lock_guard<std::mutex> lock(self->_onAuthenticatedMutex);
    onAuthenticatedCopy = self->_onAuthenticated;
  }
  // Set first: what the callback wakes or sends must find the session up.
  bAuthenticated = true;
  self->reportCause(OfflineCause::kNone);
  if (onAuthenticatedCopy) onAuthenticatedCopy();
}

// Sends a request and gives its outcome to the callback: null if the client does not accept it,
// otherwise what responseHandler makes of the answer. Once the request is accepted,
// responseHandler frees the context; if it is refused, the context is freed here.
void ServerConnection::request_fileHandler(const char* route, const json_t* body,
                                           ResponseCallback callback) {
  if (!_client) {
    callback(nullptr);
    return;
  }
  auto* context = new RequestContext{route ? route : "", std::move(callback)};
  char* text = body ? json_dumps(body, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
  printf("request_fileHandler %s with %s\n", context->route.c_str(), text ? text : "(null)");
  int rc = pc_request_with_timeout(_client, route, text, context, _timeout, responseHandler);
  free(text);
  if (rc != 0) {
    // Moved out so that the callback outlives the context it was stored in.
    ResponseCallback refused = std::move(context->callback);
    delete context;
    refused(nullptr);
  }
}

void ServerConnection::responseHandler(const pc_request_t* request, int rc, const char* response) {
  auto* context = static_cast<RequestContext*>(pc_request_ex_data(request));
  json_error_t error;
  // A NUL inside one string must not make the whole answer unreadable: the
  // readers of names and paths keep it, and the name checks refuse it.
  json_t* parsed = response ? json_loads(response, JSON_DECODE_ANY | JSON_ALLOW_NUL, &error) : nullptr;
  // A failure in the kit takes the shape of a server answer: the callback gets an object whose
  // resultCode is rc, and any parsed text is ignored.
  if (rc != PC_RC_OK) {
    json_t* failure = json_pack("{s:i}", "resultCode", rc);
    context->callback(failure);
    json_decref(failure);
  } else {
    // This is null when the answer was absent or not valid JSON.
    context->callback(parsed);
  }
  // The callback only borrows its argument, so one that keeps the value must take its own
  // reference before it returns.
  json_decref(parsed);
  delete context;
}

}  // namespace tarvo
