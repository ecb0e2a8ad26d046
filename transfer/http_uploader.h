// HTTPUploader: brings one local file to the cloud, as a new file or as a
// new version. Step 1 is a GET that hands the server the file's digest, name,
// size and folder and learns where to send it and whether content is needed
// at all; step 2 is a multipart POST to that URL, one per block for a file
// larger than uploadBlockSize. The outcome goes into the record when the task
// is destroyed.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "store/file_info.h"
#include "transfer/task.h"
#include "util/content_snapshot.h"

namespace tarvo {

class HTTPUploader : public Task {
 public:
  HTTPUploader(TransferOwner* owner, const FileInfo& record, CURLM* multi);
  ~HTTPUploader() override;

  int64_t getId() override { return _fileInfo.id; }
  bool getBatchId(int64_t* out) override {
    *out = _fileInfo.batchId;
    return true;
  }
  int32_t getType() override { return kUploader; }
  bool prepare(TransferRunner* queue) override;
  bool finish(TransferRunner* queue) override;

  const FileInfo& fileInfo() const { return _fileInfo; }

 private:
  void preparePreUpload(TransferRunner* queue);
  bool prepareContent();
  bool finishPreUpload();
  bool finishContent();
  // The version check before a new version's committing request.
  void prepareVersionCheck();
  bool finishVersionCheck();
  // The cloud version the local edit was made on.
  int32_t versionEditedOn() const;
  // The step of the next content request: the version check first when
  // that request commits a new version.
  int32_t contentStepNext() const;
  // Tells the host a version made meanwhile went into the file's history.
  void tellVersionPassed(int32_t version);
  // The alert of a failure code; step 2 alerts may carry the server's text.
  void alertFor(int32_t code, const std::string& msg);
  void releaseForm();
  void closeFile();
  void addText(const char* name, const std::string& value);
  // The record's update for an upload the cloud accepted.
  void recordAccepted(LocalDB& db, int32_t syncId);

  static size_t readFile(char* buffer, size_t size, size_t count, void* task);

  FileInfo _fileInfo;
  std::string _localPath;
  FILE* _file = nullptr;  // owned; open during step 2
  // The content read (its digest is the one sent): what the cloud gets,
  // unless the file changes before the upload completes.
  ContentSnapshot _sent;
  std::string _uploadToken;  // secret: never printed; empty when there is none
  std::string _uploadUrl;    // where step 2 sends the content
  bool _bNewVersion;
  bool _bBlockUpload = false;
  int64_t _fileSize = -1;
  int64_t _offset = 0;
  int64_t _blockRead = 0;
  int32_t _preCode = -1;
  curl_mime* _form = nullptr;             // owned; step 2 body
  struct curl_slist* _headers = nullptr;  // owned; step 2 headers
};

}  // namespace tarvo
