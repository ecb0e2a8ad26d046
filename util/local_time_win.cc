#include "util/local_time.h"

namespace tarvo {

struct tm localTimeOf(time_t moment) {
  struct tm local = {};
  localtime_s(&local, &moment);  // the C runtime's thread-safe form
  return local;
}

}  // namespace tarvo
