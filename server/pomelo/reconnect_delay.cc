/*
 * Turns an attempt number into a nominal delay that grows up to the policy's maximum, then draws a
 * random wait around it.
 */
#include "server/pomelo/reconnect_delay.h"

#include <random>

namespace tarvo {
namespace pomelo {

int reconnectStepLimit(const ReconnectPolicy& policy) {
  int q = policy.baseDelay > 0 ? policy.maxDelay / policy.baseDelay : 1;
  if (q < 1) q = 1;
  if (!policy.exponential) return q + 1;
  int log2q = 0;
  while ((q >> (log2q + 1)) > 0) log2q++;
  // With base 1 and maximum 30, q is 30 and log2q is 4, so the limit is 6: attempts 1 to 5 give 1,
  // 2, 4, 8 and 16, attempt 6 gives 30.
  return log2q + 2;
}

int nominalReconnectDelay(const ReconnectPolicy& policy, int stepLimit, int attempt) {
  if (attempt >= stepLimit) return policy.maxDelay;
  if (policy.exponential) return policy.baseDelay << (attempt - 1);
  return attempt * policy.baseDelay;
}

int shortestReconnectWait(int nominal) { return nominal / 2; }

int longestReconnectWait(int nominal) {
  int longest = nominal / 2 + nominal - 1;
  // A delay of 0 gives -1 above, and the distribution needs a range that is not reversed.
  return longest < nominal / 2 ? nominal / 2 : longest;
}

int drawReconnectWait(const ReconnectPolicy& policy, int stepLimit, int attempt) {
  int d = nominalReconnectDelay(policy, stepLimit, attempt);
  // The seed needs no strength: spreading clients apart is all it is for.
  static thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> pick(shortestReconnectWait(d), longestReconnectWait(d));
  return pick(random);
}

}  // namespace pomelo
}  // namespace tarvo
