// Feeds arbitrary bytes through what reads server input: the package reader,
// the handshake reader (whose dictionary and definitions then apply to the
// packages after it) and the message and protocol-buffer decoders.
#include <jansson.h>
#include <stddef.h>
#include <stdint.h>

#include "server/pomelo/handshake.h"
#include "server/pomelo/message.h"
#include "server/pomelo/package.h"

using namespace tarvo::pomelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HandshakeData held;
  PackageReader reader;
  // Two feeds, so that packages split across reads are exercised too.
  size_t half = size / 2;
  for (int part = 0; part < 2; part++) {
    if (part == 0) {
      reader.feed(data, half);
    } else {
      reader.feed(data + half, size - half);
    }
    PackageReader::Package package;
    while (reader.next(&package)) {
      if (package.type == PC_PKG_HANDSHAKE) {
        readHandshakeResponse(package.body, &held);
        buildHandshakeRequest(held, nullptr);
        continue;
      }
      if (package.type != PC_PKG_DATA) continue;
      Message message;
      if (!decodeMessage(package.body.data(), package.body.size(), &message)) continue;
      std::string route = message.route;
      if (message.routeCompressed) {
        auto it = held.codeToRoute.find(message.routeCode);
        if (it != held.codeToRoute.end()) route = it->second;
      }
      if (held.hasProtos && held.serverProtos.has(route)) {
        json_t* value = held.serverProtos.decode(route, message.body.data(), message.body.size());
        if (value) {
          std::string again;
          held.serverProtos.encode(route, value, &again);
          json_decref(value);
        }
      } else {
        json_error_t error;
        json_decref(json_loadb(message.body.data(), message.body.size(), JSON_DECODE_ANY, &error));
      }
    }
  }
  return 0;
}
