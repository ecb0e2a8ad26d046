// The server gives times in seconds; the engine keeps them in milliseconds.
#pragma once

#include <stdint.h>

namespace tarvo {

// seconds × 1000. A time past what milliseconds can hold stays at the bound
// instead of wrapping around into the past.
inline int64_t millisecondsOf(int64_t seconds) {
  int64_t milliseconds;
  if (__builtin_mul_overflow(seconds, int64_t{1000}, &milliseconds))
    return seconds < 0 ? INT64_MIN : INT64_MAX;
  return milliseconds;
}

}  // namespace tarvo
