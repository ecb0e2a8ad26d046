// Process-wide configuration values.
//
// Written only by TarvoSync.initialize on the script thread, before any thread
// that reads them exists; read everywhere afterwards. The texts are never
// destroyed: engine threads may still read them while the process exits.
#pragma once

#include <stdint.h>

#include <string>

namespace tarvo {
namespace config {

extern uint64_t account;          // all bits set until known
extern std::string& sessionId;     // secret: never printed
extern std::string& dataDir;
extern std::string& hiddenFileName;
extern std::string& webHost;
extern std::string& connectorHost;
extern int32_t uiPort;
extern int32_t enterpriseId;
extern bool bSecureTransfer;
extern bool bWholeFile;
extern uint64_t uploadBlockSize;  // 16 MiB; all bits set when bWholeFile
extern int32_t languageType;      // 0 Chinese, 1 English

constexpr uint64_t kUnknownAccount = ~uint64_t{0};
constexpr uint64_t kDefaultUploadBlockSize = 16777216;

// Puts every value back to its state before initialize (for tests).
void resetConfig();

// Picks the user text of the configured language.
inline const char* userText(const char* chinese, const char* english) {
  return languageType == 1 ? english : chinese;
}

}  // namespace config
}  // namespace tarvo
