/*
 * Defines the one process-wide flag, which starts out as not authenticated.
 */
#include "server/auth_state.h"

namespace tarvo {

std::atomic<bool> bAuthenticated{false};

}  // namespace tarvo
