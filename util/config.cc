/*
 * Defines the process-wide settings with their starting values, and a reset that assigns those
 * values again, so a new setting needs a line in both places.
 */
#include "util/config.h"

namespace tarvo {
namespace config {

uint64_t account = kUnknownAccount;
// A reference to a heap string has no destructor to run at exit.
std::string& sessionId = *new std::string;
std::string& dataDir = *new std::string;
std::string& hiddenFileName = *new std::string;
std::string& webHost = *new std::string;
std::string& connectorHost = *new std::string;
int32_t uiPort = 0;
int32_t enterpriseId = 0;
bool bSecureTransfer = true;
bool bWholeFile = false;
uint64_t uploadBlockSize = kDefaultUploadBlockSize;
int32_t languageType = 0;

void resetConfig() {
  account = kUnknownAccount;
  sessionId.clear();
  dataDir.clear();
  hiddenFileName.clear();
  webHost.clear();
  connectorHost.clear();
  uiPort = 0;
  enterpriseId = 0;
  bSecureTransfer = true;
  bWholeFile = false;
  uploadBlockSize = kDefaultUploadBlockSize;
  languageType = 0;
}

}  // namespace config
}  // namespace tarvo
