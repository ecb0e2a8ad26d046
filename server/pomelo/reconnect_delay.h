// How long a client waits before reconnection attempt n (1 for the first
// after a loss).
#pragma once

namespace tarvo {
namespace pomelo {

struct ReconnectPolicy {
  int baseDelay;    // seconds
  int maxDelay;     // seconds
  bool exponential;
};

// The attempt from which the nominal delay is the maximum delay.
int reconnectStepLimit(const ReconnectPolicy& policy);
// Nominal delay of attempt n, seconds.
int nominalReconnectDelay(const ReconnectPolicy& policy, int stepLimit, int attempt);
// The wait is drawn from [d/2, d/2 + d - 1] seconds for nominal delay d.
int shortestReconnectWait(int nominal);
int longestReconnectWait(int nominal);
// A random wait for attempt n, seconds.
int drawReconnectWait(const ReconnectPolicy& policy, int stepLimit, int attempt);

}  // namespace pomelo
}  // namespace tarvo
