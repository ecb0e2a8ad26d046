// A deletion the guard against mass deletion keeps from being carried out,
// one row of the sync folder's held_deletes table.
#pragma once

#include <stdint.h>

namespace tarvo {

// Where the items were deleted.
enum class DeleteSide : int32_t {
  kLocal = 1,  // on this computer: the cloud's items would go to its trash
  kCloud = 2,  // in the cloud: the local items would go to the data folder's trash
};

enum class HeldState : int32_t {
  kListed = 0,  // brought by a listing, not weighed yet (cloud side only)
  kHeld = 1,    // waiting for the host's answer
};

struct HeldDelete {
  int64_t fileId = -1;  // the cloud item
  DeleteSide side = DeleteSide::kLocal;
  HeldState state = HeldState::kHeld;
  int32_t rStatus = 1;  // the listed cloud state (removed or purged), cloud side
};

}  // namespace tarvo
