#include "util/local_time.h"

namespace tarvo {

struct tm localTimeOf(time_t moment) {
  struct tm local = {};
  localtime_r(&moment, &local);
  return local;
}

}  // namespace tarvo
