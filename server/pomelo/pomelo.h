// The protocol client kit: the operations the server connection calls.
//
// One network thread per client object runs all I/O. Every operation may be
// called from any thread, including from inside a handler or callback; event
// handlers and request callbacks run on the network thread, one at a time.
#pragma once

#include <stddef.h>

#include "server/pomelo/pc_types.h"

typedef struct pc_client_s pc_client_t;
typedef struct pc_request_s pc_request_t;

// Event handler: (client, event, handler user data, first argument, second
// argument); the argument texts live only for the call.
typedef void (*pc_event_cb_t)(pc_client_t* client, int ev_type, void* ex_data, const char* arg1,
                              const char* arg2);
// Request callback: (request, return code, response JSON text). The text is
// there only with PC_RC_OK and lives only for the call.
typedef void (*pc_request_cb_t)(const pc_request_t* req, int rc, const char* resp);
typedef void (*pc_ex_data_destructor_t)(void* ex_data);
typedef void (*pc_log_cb_t)(int level, const char* line);

// Library set-up: the log function (null: one line on standard output) and
// the client type sent in the handshake (null: "desktop").
void pc_lib_init(pc_log_cb_t log, const char* client_type);
// Messages below this level are not written; 4 (PC_LOG_DISABLE) writes none.
void pc_lib_set_default_log_level(int level);

// Bytes to allocate for one client object; the memory must be zero-filled
// before pc_client_init sees it for the first time.
size_t pc_client_size(void);
// 0; also 0 for an object that is already initialised. The configuration
// may be null for the default one.
int pc_client_init(pc_client_t* client, void* ex_data, const pc_client_config_t* config);
// Ends the network thread: outstanding requests complete with PC_RC_RESET,
// and the object returns to PC_ST_NOT_INITED. Not from the network thread.
int pc_client_cleanup(pc_client_t* client);
void* pc_client_ex_data(const pc_client_t* client);

// A handler id, or -1 for a missing client or handler.
int pc_client_add_ev_handler(pc_client_t* client, pc_event_cb_t cb, void* ex_data,
                             pc_ex_data_destructor_t destructor);
int pc_client_rm_ev_handler(pc_client_t* client, int handler_id);

// Starts connecting; the outcome arrives as events. 0 also when connecting
// or connected already. `handshake_opts` is JSON text of an object, or null.
int pc_client_connect(pc_client_t* client, const char* host, int port,
                      const char* handshake_opts);
int pc_client_state(pc_client_t* client);

// Queues a request. 0: the callback will be called exactly once. Any other
// result: the callback is never called.
int pc_request_with_timeout(pc_client_t* client, const char* route, const char* msg,
                            void* ex_data, int timeout, pc_request_cb_t cb);
void* pc_request_ex_data(const pc_request_t* req);
const char* pc_request_route(const pc_request_t* req);
const char* pc_request_msg(const pc_request_t* req);
pc_client_t* pc_request_client(const pc_request_t* req);
