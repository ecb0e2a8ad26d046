// WebAnswer: what a JSON answer of the web host says to a transfer, read in
// one place for the pre-upload, upload, download-address and batch-token
// answers. Keys of the wrong type count as absent.
#pragma once

#include <stdint.h>

#include <string>

typedef struct json_t json_t;

namespace tarvo {

struct WebAnswer {
  bool success = false;  // "success" is true
  int32_t code = 0;      // "code" (0 when absent)
  bool hasUrl = false;
  std::string url;
  int64_t start = 0;  // "start": bytes the server holds of a block upload
  bool hasUploadToken = false;
  std::string uploadToken;  // secret: never printed
  bool hasFileId = false;
  int64_t fileId = -1;
  int32_t version = 0;  // "version", a number or its decimal text
  std::string msg;
};

// Reads a parsed answer; a value that is not an object reads as a failure
// with code 0.
WebAnswer readWebAnswer(const json_t* root);

}  // namespace tarvo
