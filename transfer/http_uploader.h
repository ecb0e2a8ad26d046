// HTTPUploader: brings one local file to the cloud, as a new file or as a
// new version. Step 1 is a GET that hands the server the file's digest, name,
// size and folder and learns where to send it and whether content is needed
// at all; step 2 is a multipart POST to that URL, one per block for a file
// larger than uploadBlockSize. The outcome goes into the record when the task
// is destroyed. A new version whose commit answers a version past the one
// expected skipped the cloud's versions in between (another device's, made
// while this one went up): each is fetched after the commit and kept as a
// conflict copy beside the file (skipped_versions.cc).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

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
  // ---- Versions the commit skipped (skipped_versions.cc) ----
  // Notes the versions between the one edited on and the committed one;
  // true when a fetch of them follows.
  bool noteSkipped(int32_t committed);
  bool prepareSkipped();
  bool finishSkipped();
  // Ends the fetch of the current skipped version (its temporary file kept
  // when fetched) and moves on to the next; true when none is left.
  bool nextSkipped(bool fetched);
  // After the upload's record is written: every skipped version becomes a
  // conflict copy, or, not fetched, the host hears it is in the history.
  void keepSkippedVersions(LocalDB& db);
  void tellKeptAsCopy(int32_t version, const std::string& copyPath);
  void tellInHistory(int32_t version);
  static size_t writeSkipped(char* data, size_t size, size_t count, void* task);
  static size_t readSkippedHeader(char* data, size_t size, size_t count, void* task);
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
  // The steps that fetch a skipped version: its content URL, its content.
  static constexpr int32_t kStepSkippedUrl = 4;
  static constexpr int32_t kStepSkippedContent = 5;
  // A cloud version the commit skipped: fetched into tempPath (empty until
  // its content arrived whole).
  struct SkippedVersion {
    int32_t version;
    std::string tempPath;
  };
  std::vector<SkippedVersion> _skipped;
  size_t _skippedAt = 0;       // the one being fetched
  FILE* _copyFile = nullptr;   // owned; open while its content arrives
  std::string _copyDigest;     // the ETag of its content answer
  curl_mime* _form = nullptr;             // owned; step 2 body
  struct curl_slist* _headers = nullptr;  // owned; step 2 headers
};

}  // namespace tarvo
