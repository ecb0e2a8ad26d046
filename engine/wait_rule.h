// How long the task thread waits for its next work item.
#pragma once

namespace tarvo {

struct WaitInput {
  int serverInterval;  // seconds sent by the server; -1 until known
  int interval;        // the configured sync interval in seconds
  int syncType;
  bool queueWasEmpty;  // the queue size at the start of the iteration was 0
  bool transfersPending;  // files to download or to upload
  bool nothingPending;    // no downloads, uploads or new folders at all
};

struct WaitDecision {
  int timeoutSeconds = 0;
  bool uploadOnceComplete = false;  // mode 3 has nothing left: end the thread
};

WaitDecision computeWait(const WaitInput& in);

// The configured interval: minutes times 60, truncated toward zero.
int intervalSeconds(float syncTimeIntervalMinutes);

}  // namespace tarvo
