#include "util/process_memory.h"

#include <stdint.h>
#include <stdlib.h>   // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>

namespace tarvo {

namespace {
// Free bytes in the heaps below which a trim is not worth its walk.
constexpr size_t kWorthGivingBack = 4u << 20;
// Blocks of this size and more get a mapping of their own.
constexpr int kOwnMapping = 1 << 20;
// Freed chunks stay counted as free after a trim gave their pages back, so
// the count alone would trim in every idle pass: at most one walk this often.
constexpr std::chrono::seconds kTrimSpacing(10);
std::atomic<int64_t> gLastTrim{0};   // steady-clock seconds of the last trim
}  // namespace

#if defined(__GLIBC__)

void limitHeaps() {
  // Two heaps: the busy threads (task thread, network thread, the pools) do
  // not all wait on one lock, and their per-thread caches take most calls.
  mallopt(M_ARENA_MAX, 2);
  // A fixed threshold: glibc raises its own to the largest block freed, so
  // after the first large buffer every later one came from a heap, and stayed.
  mallopt(M_MMAP_THRESHOLD, kOwnMapping);
}

void giveBackFreeHeap() {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t last = gLastTrim.load();
  if (now - last < kTrimSpacing.count()) return;
  struct mallinfo2 info = mallinfo2();
  if (info.fordblks < kWorthGivingBack) return;
  if (!gLastTrim.compare_exchange_strong(last, now)) return;   // another thread trims
  malloc_trim(0);
}

#else

void limitHeaps() {}
void giveBackFreeHeap() { (void)kWorthGivingBack; (void)kOwnMapping; (void)kTrimSpacing; (void)gLastTrim; }

#endif

}  // namespace tarvo
