// Whether the server session is authenticated right now.
//
// Set by the server connection after each successful authentication and
// cleared on every disconnect or kick; read by the host's heartbeat and by
// every handler's task thread.
#pragma once

#include <atomic>

namespace tarvo {

extern std::atomic<bool> bAuthenticated;

}  // namespace tarvo
