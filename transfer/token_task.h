// TokenTask: asks "/file/batchUploadCheck.do" for the upload token of one
// batch (a target folder) before the uploads of a pass start; the runner
// keeps the token for the uploads of that batch.
#pragma once

#include <stdint.h>

#include "transfer/task.h"

namespace tarvo {

class TokenTask : public Task {
 public:
  // folderSize: bytes waiting for upload in the sync folder.
  TokenTask(TransferOwner* owner, CURLM* multi, int64_t folderId, int64_t folderSize);
  ~TokenTask() override;

  int64_t getId() override { return 0; }
  void run() override {}
  bool getBatchId(int64_t*) override { return false; }
  int32_t getType() override { return kTokenTask; }
  bool prepare(TransferRunner* queue) override;
  bool finish(TransferRunner* queue) override;

 private:
  int64_t _folderId;
  int64_t _folderSize;
};

}  // namespace tarvo
