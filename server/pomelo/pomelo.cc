#include "server/pomelo/pomelo.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "server/pomelo/client.h"

namespace {

constexpr uint32_t kInitedMagic = 0x706f6d6c;  // "poml"

std::atomic<int> gLogLevel{PC_LOG_DEBUG};
std::atomic<pc_log_cb_t> gLog{nullptr};
std::mutex gClientTypeMutex;
std::string gClientType = tarvo::pomelo::kClientType;

}  // namespace

// The caller allocates pc_client_size() bytes; the client lives behind them.
struct pc_client_s {
  uint32_t magic;
  tarvo::pomelo::Client* impl;  // owned
};

namespace tarvo {
namespace pomelo {

void kitLog(int level, const char* format, ...) {
  if (level < gLogLevel.load()) return;
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  pc_log_cb_t log = gLog.load();
  if (log) {
    log(level, line);
  } else {
    printf("[pomelo] %s\n", line);
  }
}

std::string kitClientType() {
  std::lock_guard<std::mutex> lock(gClientTypeMutex);
  return gClientType;
}

}  // namespace pomelo
}  // namespace tarvo

using tarvo::pomelo::Client;

namespace {

Client* clientOf(const pc_client_t* client) {
  if (!client || client->magic != kInitedMagic) return nullptr;
  return client->impl;
}

}  // namespace

void pc_lib_init(pc_log_cb_t log, const char* client_type) {
  gLog.store(log);
  std::lock_guard<std::mutex> lock(gClientTypeMutex);
  gClientType = client_type ? client_type : tarvo::pomelo::kClientType;
}

void pc_lib_set_default_log_level(int level) { gLogLevel.store(level); }

size_t pc_client_size(void) { return sizeof(pc_client_t); }

int pc_client_init(pc_client_t* client, void* ex_data, const pc_client_config_t* config) {
  if (!client) return PC_RC_INVALID_ARG;
  if (client->magic == kInitedMagic) return PC_RC_OK;
  pc_client_config_t defaults = PC_CLIENT_CONFIG_DEFAULT;
  const pc_client_config_t& chosen = config ? *config : defaults;
  if (chosen.enable_polling || chosen.local_storage_cb) return PC_RC_INVALID_ARG;
  if (chosen.transport_name != PC_TR_NAME_UV_TLS && chosen.transport_name != PC_TR_NAME_UV_TCP)
    return PC_RC_NO_TRANS;
  client->impl = new Client(client, ex_data, chosen);
  client->magic = kInitedMagic;
  return PC_RC_OK;
}

int pc_client_cleanup(pc_client_t* client) {
  Client* impl = clientOf(client);
  if (!impl) return PC_RC_INVALID_ARG;
  if (impl->onNetworkThread()) return PC_RC_INVALID_THREAD;
  delete impl;
  client->impl = nullptr;
  client->magic = 0;
  return PC_RC_OK;
}

void* pc_client_ex_data(const pc_client_t* client) {
  Client* impl = clientOf(client);
  return impl ? impl->exData() : nullptr;
}

int pc_client_add_ev_handler(pc_client_t* client, pc_event_cb_t cb, void* ex_data,
                             pc_ex_data_destructor_t destructor) {
  Client* impl = clientOf(client);
  if (!impl || !cb) return -1;
  return impl->addHandler(cb, ex_data, destructor);
}

int pc_client_rm_ev_handler(pc_client_t* client, int handler_id) {
  Client* impl = clientOf(client);
  if (!impl) return PC_RC_INVALID_ARG;
  return impl->removeHandler(handler_id);
}

int pc_client_connect(pc_client_t* client, const char* host, int port,
                      const char* handshake_opts) {
  if (!client || !host) return PC_RC_INVALID_ARG;
  Client* impl = clientOf(client);
  if (!impl) return PC_RC_INVALID_STATE;
  return impl->connect(host, port, handshake_opts);
}

int pc_client_state(pc_client_t* client) {
  if (!client) return PC_ST_UNKNOWN;
  Client* impl = clientOf(client);
  return impl ? impl->state() : PC_ST_NOT_INITED;
}

int pc_request_with_timeout(pc_client_t* client, const char* route, const char* msg,
                            void* ex_data, int timeout, pc_request_cb_t cb) {
  if (!client) return PC_RC_INVALID_ARG;
  Client* impl = clientOf(client);
  if (!impl) return PC_RC_INVALID_STATE;
  return impl->request(route, msg, ex_data, timeout, cb);
}

void* pc_request_ex_data(const pc_request_t* req) { return req ? req->exData : nullptr; }
const char* pc_request_route(const pc_request_t* req) { return req ? req->route.c_str() : nullptr; }
const char* pc_request_msg(const pc_request_t* req) { return req ? req->msg.c_str() : nullptr; }
pc_client_t* pc_request_client(const pc_request_t* req) { return req ? req->client : nullptr; }
