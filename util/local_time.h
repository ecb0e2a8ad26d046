// The local calendar time of a moment, safe to call from any thread.
#pragma once

#include <time.h>

namespace tarvo {

struct tm localTimeOf(time_t moment);

}  // namespace tarvo
