// Values of the protocol client kit that callers see: return codes, client
// states, events and the client configuration. The numbers are part of the
// contract with the server connection and must not change.
#pragma once

#include <stdint.h>

// Return codes of kit operations and of request callbacks.
enum {
  PC_RC_OK = 0,
  PC_RC_ERROR = -1,
  PC_RC_TIMEOUT = -2,
  PC_RC_INVALID_JSON = -3,
  PC_RC_INVALID_ARG = -4,
  PC_RC_NO_TRANS = -5,
  PC_RC_INVALID_THREAD = -6,
  PC_RC_TRANS_ERROR = -7,
  PC_RC_INVALID_ROUTE = -8,
  PC_RC_INVALID_STATE = -9,
  PC_RC_NOT_FOUND = -10,
  PC_RC_RESET = -11,
};

// Client states, as pc_client_state reports them.
enum {
  PC_ST_NOT_INITED = 0,
  PC_ST_INITED = 1,
  PC_ST_CONNECTING = 2,
  PC_ST_CONNECTED = 3,
  PC_ST_DISCONNECTING = 4,
  PC_ST_UNKNOWN = 5,
};

// Events passed to event handlers. The arguments of each are listed beside it.
enum {
  PC_EV_USER_DEFINED_PUSH = 0,      // route text, message JSON text
  PC_EV_CONNECTED = 1,              // none
  PC_EV_CONNECT_ERROR = 2,          // reason text
  PC_EV_CONNECT_FAILED = 3,         // reason text
  PC_EV_DISCONNECT = 4,             // none
  PC_EV_KICKED_BY_SERVER = 5,       // none
  PC_EV_UNEXPECTED_DISCONNECT = 6,  // reason text
  PC_EV_PROTO_ERROR = 7,            // reason text
};

// Transports a client can use.
enum {
  PC_TR_NAME_UV_TCP = 0,
  PC_TR_NAME_UV_TLS = 1,
};

// No time-out for a request.
#define PC_WITHOUT_TIMEOUT -1

// Kit log levels; a message is written when its level is at least the
// default level. Level 4 is above every message, so nothing is written.
enum {
  PC_LOG_DEBUG = 0,
  PC_LOG_INFO = 1,
  PC_LOG_WARN = 2,
  PC_LOG_ERROR = 3,
  PC_LOG_DISABLE = 4,
};

typedef struct {
  int conn_timeout;        // seconds for TCP connect plus handshake
  int enable_reconn;       // reconnect after a loss
  int reconn_max_retry;    // PC_ALWAYS_RETRY for no limit
  int reconn_delay;        // base delay, seconds
  int reconn_delay_max;    // largest nominal delay, seconds
  int reconn_exp_backoff;  // double the delay per attempt instead of adding it
  int enable_polling;      // must be 0: events run on the network thread
  void* local_storage_cb;  // must be null: handshake data is not stored
  void* ls_ex_data;
  int transport_name;      // PC_TR_NAME_UV_TLS or PC_TR_NAME_UV_TCP

  // Test hooks. Production code leaves them at their defaults (0).
  int test_sweep_interval_ms;  // request time-out sweep; 0: 2 seconds
  int test_delay_unit_ms;      // length of one reconnection-delay unit; 0: 1 second
} pc_client_config_t;

#define PC_ALWAYS_RETRY -1

// The configuration a fresh client starts from: 30-second connect time-out,
// reconnection on without limit, delays 2 to 30 seconds with exponential
// back-off, no polling, no local storage, TLS.
#define PC_CLIENT_CONFIG_DEFAULT \
  { 30, 1, PC_ALWAYS_RETRY, 2, 30, 1, 0, nullptr, nullptr, PC_TR_NAME_UV_TLS, 0, 0 }
