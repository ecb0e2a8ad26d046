/*
 * Carries a server's route dictionary and message definitions from one handshake to the next.
 * readHandshakeResponse checks the reply, sets the heartbeat, then lets takeDict and takeProtos
 * each replace, keep or drop their part. buildHandshakeRequest names the versions of what is held.
 * Those versions are counted jansson references owned by HandshakeData.
 */
#include "server/pomelo/handshake.h"

#include <jansson.h>

namespace tarvo {
namespace pomelo {

HandshakeData::~HandshakeData() {
  dropDict();
  dropProtos();
}

void HandshakeData::dropDict() {
  hasDict = false;
  routeToCode.clear();
  codeToRoute.clear();
  // json_decref accepts null, so dropping an empty dictionary is fine; the reset below keeps a
  // second drop from releasing the same value twice.
  json_decref(dictVersion);
  dictVersion = nullptr;
}

void HandshakeData::dropProtos() {
  hasProtos = false;
  serverProtos.load(nullptr);
  clientProtos.load(nullptr);
  json_decref(protoVersion);
  protoVersion = nullptr;
}

std::string buildHandshakeRequest(const HandshakeData& held, const json_t* user,
                                  const char* clientType) {
  json_t* sys = json_object();
  // json_object_set adds a reference and leaves the held one alone, while the _new calls hand
  // theirs over, so releasing root frees the rest.
  if (held.hasProtos) json_object_set(sys, "protoVersion", held.protoVersion);
  if (held.hasDict) json_object_set(sys, "dictVersion", held.dictVersion);
  json_object_set_new(sys, "type", json_string(clientType));
  json_object_set_new(sys, "version", json_string(kProtocolVersion));
  json_t* root = json_object();
  json_object_set_new(root, "sys", sys);
  if (user) json_object_set(root, "user", const_cast<json_t*>(user));
  char* text = json_dumps(root, JSON_COMPACT | JSON_ENCODE_ANY);
  std::string result = text ? text : "";
  free(text);
  json_decref(root);
  return result;
}

namespace {

// Any value but false counts, even 0 or a JSON null.
bool offered(const json_t* flag) { return flag && !json_is_false(flag); }

void takeDict(const json_t* sys, HandshakeData* data) {
  const json_t* flag = json_object_get(sys, "useDict");
  if (!offered(flag)) {
    data->dropDict();
    return;
  }
  json_t* routeToCode = json_object_get(sys, "routeToCode");
  json_t* codeToRoute = json_object_get(sys, "codeToRoute");
  json_t* version = json_object_get(sys, "dictVersion");
  // Returns before dropDict, so an incomplete offer leaves the held dictionary usable.
  if (!json_is_object(routeToCode) || !json_is_object(codeToRoute) || !version) return;
  data->dropDict();
  const char* key;
  json_t* value;
  json_object_foreach(routeToCode, key, value) {
    if (!json_is_integer(value)) continue;
    json_int_t code = json_integer_value(value);
    if (code > 0 && code <= 0xFFFF) data->routeToCode[key] = static_cast<uint16_t>(code);
  }
  json_object_foreach(codeToRoute, key, value) {
    if (!json_is_string(value)) continue;
    char* end = nullptr;
    long code = strtol(key, &end, 10);
    // Rejects an empty key and one with trailing text, such as 5x, which strtol would read as 5.
    if (*key && !*end && code > 0 && code <= 0xFFFF)
      data->codeToRoute[static_cast<uint16_t>(code)] = json_string_value(value);
  }
  // The parsed tree is released after this returns, so the version needs its own reference.
  data->dictVersion = json_incref(version);
  data->hasDict = true;
}

void takeProtos(const json_t* sys, HandshakeData* data) {
  const json_t* flag = json_object_get(sys, "useProto");
  if (!offered(flag)) {
    data->dropProtos();
    return;
  }
  json_t* protos = json_object_get(sys, "protos");
  json_t* server = json_object_get(protos, "server");
  json_t* client = json_object_get(protos, "client");
  json_t* version = json_object_get(protos, "version");
  // json_object_get yields null on a null or non-object, so a missing protos ends here too.
  if (!server || !client || !version) return;
  data->dropProtos();
  data->serverProtos.load(server);
  data->clientProtos.load(client);
  data->protoVersion = json_incref(version);
  data->hasProtos = true;
}

}  // namespace

bool readHandshakeResponse(const std::string& body, HandshakeData* data) {
  json_error_t error;
  json_t* root = json_loadb(body.data(), body.size(), JSON_DECODE_ANY, &error);
  if (!root) return false;
  json_t* code = json_object_get(root, "code");
  json_t* sys = json_object_get(root, "sys");
  // 200.0 passes and a quoted 200 does not. Nothing in data changes unless this holds.
  bool ok = json_is_number(code) && json_number_value(code) == 200 && json_is_object(sys);
  if (ok) {
    json_t* heartbeat = json_object_get(sys, "heartbeat");
    double seconds = json_is_number(heartbeat) ? json_number_value(heartbeat) : 0;
    // A day is far beyond any sensible interval and keeps the timer math in range.
    if (seconds > 86400) seconds = 86400;
    data->heartbeatMs = seconds > 0 ? static_cast<int>(seconds * 1000 + 0.5) : 0;
    // A tiny positive interval, such as 0.0001 seconds, rounds to 0, which would read as no
    // heartbeat.
    if (seconds > 0 && data->heartbeatMs == 0) data->heartbeatMs = 1;
    takeDict(sys, data);
    takeProtos(sys, data);
  }
  json_decref(root);
  return ok;
}

}  // namespace pomelo
}  // namespace tarvo
