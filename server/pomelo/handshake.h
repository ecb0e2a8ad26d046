// The handshake: what the client offers, and what it keeps from the server's
// answer (heartbeat interval, route dictionary, protocol-buffer definitions).
#pragma once

#include <stdint.h>

#include <map>
#include <string>

#include "server/pomelo/protobuf.h"

typedef struct json_t json_t;

namespace tarvo {
namespace pomelo {

constexpr const char* kClientType = "desktop";
constexpr const char* kProtocolVersion = "0.3.5-release";

// What a client holds from its handshakes. Dictionaries and definitions live
// as long as the client object; a later handshake that no longer offers them
// drops them.
struct HandshakeData {
  HandshakeData() = default;
  ~HandshakeData();
  HandshakeData(const HandshakeData&) = delete;
  HandshakeData& operator=(const HandshakeData&) = delete;

  int heartbeatMs = 0;  // 0: no heartbeat

  bool hasDict = false;
  std::map<std::string, uint16_t> routeToCode;
  std::map<uint16_t, std::string> codeToRoute;
  json_t* dictVersion = nullptr;  // owned

  bool hasProtos = false;
  ProtoSet serverProtos;  // for pushes
  ProtoSet clientProtos;  // for requests
  json_t* protoVersion = nullptr;  // owned

  void dropDict();
  void dropProtos();
};

// The request as compact JSON text: "sys" with "protoVersion" and
// "dictVersion" when held, "type" (the client type) and "version"; then
// "user" when options are given (an object, or null for none).
std::string buildHandshakeRequest(const HandshakeData& held, const json_t* user,
                                  const char* clientType = kClientType);

// Reads the server's answer into `data`. False when the text is not JSON,
// its "code" is not 200 or it has no "sys" object; `data` is then unchanged.
bool readHandshakeResponse(const std::string& body, HandshakeData* data);

}  // namespace pomelo
}  // namespace tarvo
