#include "engine/wait_rule.h"

namespace tarvo {

WaitDecision computeWait(const WaitInput& in) {
  WaitDecision decision;
  int limit = in.serverInterval > 0 ? in.serverInterval : 20;
  bool shortWait = in.interval < limit;
  if (in.queueWasEmpty) {
    if (in.interval >= limit) shortWait = in.transfersPending;
    if (in.syncType == 3 && in.nothingPending) {
      decision.uploadOnceComplete = true;
      return decision;
    }
  }
  decision.timeoutSeconds = shortWait ? limit : in.interval;
  return decision;
}

int intervalSeconds(float syncTimeIntervalMinutes) {
  // The setting is stored in single precision; the product is truncated.
  return static_cast<int>(syncTimeIntervalMinutes * 60.0);
}

}  // namespace tarvo
