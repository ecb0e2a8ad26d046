#include "util/process_memory.h"

#include <malloc.h>

namespace tarvo {

// The Windows heap has no per-thread heaps to limit.
void limitHeaps() {}

void giveBackFreeHeap() { _heapmin(); }

}  // namespace tarvo
