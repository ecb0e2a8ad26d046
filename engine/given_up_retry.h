// When the transfers given up after their failures in a row are tried
// again: at the first database check after a start, then after a pause that
// doubles from one minute to one hour while some are still given up, and
// starts over at one minute once none is.
#pragma once

#include <stdint.h>

#include <algorithm>

namespace tarvo {

class GivenUpRetry {
 public:
  static constexpr int64_t kFirstPause = 60;   // seconds
  static constexpr int64_t kLongestPause = 3600;

  bool due(int64_t now) const { return now >= _next; }
  // Called when due: `found` tells whether any transfer was given up.
  void tried(int64_t now, bool found) {
    _pause = found && _next != 0 ? std::min(_pause * 2, kLongestPause) : kFirstPause;
    _next = now + _pause;
  }

 private:
  int64_t _next = 0;  // 0: never tried since the start
  int64_t _pause = kFirstPause;
};

}  // namespace tarvo
