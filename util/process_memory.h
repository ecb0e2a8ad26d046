// The process's heap as the system sees it. The engine works in bursts (a
// listing of thousands of items, a thousand transfers queued at once) and
// then idles for hours: what a burst freed should not stay resident.
#pragma once

namespace tarvo {

// Keeps the allocator from giving each busy thread a heap of its own (the
// engine runs some twenty threads; each such heap keeps what its thread
// freed), and large blocks (a transfer's buffers, a listing page's text)
// out of the heaps, so that they go back to the system when freed. Call
// once, before the engine's threads start.
void limitHeaps();

// Hands free heap memory back to the system when there is enough of it to be
// worth the walk: after a burst, not in every idle pass. Cheap when there is
// nothing to give back. Any thread.
void giveBackFreeHeap();

}  // namespace tarvo
