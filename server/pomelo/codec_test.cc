/*
 * Checks the exact bytes of messages and packages, what a handshake leaves behind, and the waits
 * before a reconnect. Encoders are compared with handwritten bytes as well as decoded again, so a
 * mistake made alike in both directions still shows. Packages come back out of a reader that is
 * fed pieces and then drained. Handshake tests pass JSON through readHandshakeResponse and inspect
 * the HandshakeData or the next request built from it; some send several responses in a row,
 * because a later one can replace, keep or drop what is held.
 */
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

#include "server/pomelo/handshake.h"
#include "server/pomelo/message.h"
#include "server/pomelo/package.h"
#include "server/pomelo/reconnect_delay.h"

#include "server/pomelo/test_bytes.h"

namespace tarvo {
namespace pomelo {
namespace {

// An id goes out seven bits at a time, low group first, with the top bit set on each byte that has
// another after it. 300 is 2 * 128 + 44, so it becomes 0x80 + 44 = 0xAC and then 0x02.
TEST(MessageCodec, RequestIdsAreBase128LeastSignificantFirst) {
  struct Case {
    uint32_t id;
    std::string coded;
  } cases[] = {
      {1, bytes({0x01})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {300, bytes({0xAC, 0x02})},
      {0xFFFFFFFEu, bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x0F})},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(encodeMessage(kMsgRequest, c.id, "a.b.c", 0, "{}", &out));
    EXPECT_EQ(out.substr(1, c.coded.size()), c.coded) << c.id;
    EXPECT_EQ(out[1 + c.coded.size()], 5) << "route length follows the id, id " << c.id;

    Message decoded;
    ASSERT_TRUE(decodeMessage(out.data(), out.size(), &decoded)) << c.id;
    EXPECT_EQ(decoded.id, c.id);
    EXPECT_EQ(decoded.route, "a.b.c");
    EXPECT_EQ(decoded.body, "{}");
  }
}

TEST(MessageCodec, FirstRequestOfAConnection) {
  const std::string route = "sconnector.entryHandler.connect";
  const std::string json = "{\"sid\":\"s-1\"}";
  std::string message;
  ASSERT_TRUE(encodeMessage(kMsgRequest, 1, route, 0, json, &message));
  std::string package;
  ASSERT_TRUE(encodePackage(PC_PKG_DATA, message.data(), message.size(), &package));

  // The package header is a type byte and a three-byte length, high byte first. The 3 counts flag,
  // id and route length; with 31 bytes of route (0x1F below) and 13 of JSON the length is 47.
  std::string expected = bytes({0x04, 0x00, 0x00, int(3 + route.size() + json.size())});
  expected += bytes({0x00, 0x01, 0x1F}) + route + json;
  EXPECT_EQ(package, expected);
}

// A non-zero code takes the place of the route text and its length byte, and the flag's low bit
// records that: 0x00 is a request with text, 0x01 one with a code. The bytes are flag 1, id 2,
// then the code.
TEST(MessageCodec, CompressedRouteIsTwoBytesBigEndian) {
  std::string out;
  ASSERT_TRUE(encodeMessage(kMsgRequest, 2, "x.y.z", 0x0102, "{}", &out));
  EXPECT_EQ(out, bytes({0x01, 0x02, 0x01, 0x02}) + "{}");
  Message m;
  ASSERT_TRUE(decodeMessage(out.data(), out.size(), &m));
  EXPECT_TRUE(m.routeCompressed);
  EXPECT_EQ(m.routeCode, 0x0102);
}

// The low flag bit marks a compressed route and the bits above it carry the type: 0x04 is a
// response, 0x06 a push, 0x07 a push with a code. A response has an id but no route, a push a
// route but no id. The id above 32 bits fails on its fifth byte: 0x1F shifted by 28 needs 33 bits,
// where 0x0F just fits.
TEST(MessageCodec, DecodesServerMessages) {
  struct Case {
    const char* name;
    std::string coded;
    bool ok;
    MessageType type;
    uint32_t id;
    std::string route;
    std::string body;
  } cases[] = {
      {"response", bytes({0x04, 0xAC, 0x02}) + "{\"a\":1}", true, kMsgResponse, 300, "",
       "{\"a\":1}"},
      {"push", bytes({0x06, 0x09}) + "onMessage{}", true, kMsgPush, 0, "onMessage", "{}"},
      {"push with empty route", bytes({0x06, 0x00}) + "{}", true, kMsgPush, 0, "", "{}"},
      {"flag of 8", bytes({0x08, 0x01}) + "{}", false, kMsgRequest, 0, "", ""},
      {"flag of 0xFF", bytes({0xFF}), false, kMsgRequest, 0, "", ""},
      {"empty", "", false, kMsgRequest, 0, "", ""},
      {"truncated id", bytes({0x04, 0x80}), false, kMsgRequest, 0, "", ""},
      {"id of six bytes", bytes({0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), false, kMsgRequest, 0, "", ""},
      {"id above 32 bits", bytes({0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}), false, kMsgRequest, 0, "", ""},
      {"route longer than the rest", bytes({0x06, 0x05}) + "abc", false, kMsgRequest, 0, "", ""},
      {"compressed route cut", bytes({0x07, 0x01}), false, kMsgRequest, 0, "", ""},
  };
  for (const Case& c : cases) {
    Message m;
    bool ok = decodeMessage(c.coded.data(), c.coded.size(), &m);
    ASSERT_EQ(ok, c.ok) << c.name;
    // The remaining fields of a refused row are fillers and are not compared.
    if (!ok) continue;
    EXPECT_EQ(m.type, c.type) << c.name;
    EXPECT_EQ(m.id, c.id) << c.name;
    EXPECT_EQ(m.route, c.route) << c.name;
    EXPECT_EQ(m.body, c.body) << c.name;
  }
}

// The route length has a single byte, so 256 must be refused, not wrapped to 0.
TEST(MessageCodec, RouteTextOfAtMost255Bytes) {
  std::string out;
  EXPECT_TRUE(encodeMessage(kMsgRequest, 1, std::string(255, 'r'), 0, "{}", &out));
  // Offset 2 follows the flag and the one-byte id. Without the cast, 0xFF would compare as -1
  // where char is signed.
  EXPECT_EQ(static_cast<unsigned char>(out[2]), 255);
  out.clear();
  EXPECT_FALSE(encodeMessage(kMsgRequest, 1, std::string(256, 'r'), 0, "{}", &out));
  EXPECT_TRUE(out.empty());
}

TEST(PackageCodec, EmptyPackagesAreFourBytes) {
  std::string heartbeat, ack;
  ASSERT_TRUE(encodePackage(PC_PKG_HEARBEAT, nullptr, 0, &heartbeat));
  ASSERT_TRUE(encodePackage(PC_PKG_HANDSHAKE_ACK, nullptr, 0, &ack));
  EXPECT_EQ(heartbeat, bytes({0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ack, bytes({0x02, 0x00, 0x00, 0x00}));
}

// Three length bytes hold at most 0xFFFFFF, which is 16777215; the header adds four. A refused
// call leaves earlier output in place.
TEST(PackageCodec, LargestBodyIs16777215Bytes) {
  std::string body(16777216, 'x');
  std::string out;
  ASSERT_TRUE(encodePackage(PC_PKG_DATA, body.data(), 16777215, &out));
  EXPECT_EQ(out.size(), 16777219u);
  EXPECT_EQ(out.substr(0, 4), bytes({0x04, 0xFF, 0xFF, 0xFF}));

  std::string refused = "kept";
  EXPECT_FALSE(encodePackage(PC_PKG_DATA, body.data(), body.size(), &refused));
  EXPECT_EQ(refused, "kept");
}

// encodePackage appends, so the calls build one stream of 16 + 4 + 70004 = 70024 bytes. The reader
// has to keep a partial header or body between feeds, and to hand out several packages from one
// feed, as happens with the first two at step 4096.
TEST(PackageCodec, ReaderSplitsAStreamFedInPieces) {
  std::string stream;
  encodePackage(PC_PKG_HANDSHAKE, "{\"code\":200}", 12, &stream);
  encodePackage(PC_PKG_HEARBEAT, nullptr, 0, &stream);
  std::string big(70000, 'b');
  encodePackage(PC_PKG_DATA, big.data(), big.size(), &stream);

  // Every split point, one byte at a time at the edges of the headers.
  for (size_t step : {size_t(1), size_t(3), size_t(4096)}) {
    PackageReader reader;
    std::vector<PackageReader::Package> got;
    for (size_t i = 0; i < stream.size(); i += step) {
      reader.feed(stream.data() + i, std::min(step, stream.size() - i));
      PackageReader::Package p;
      while (reader.next(&p)) got.push_back(p);
    }
    ASSERT_EQ(got.size(), 3u) << step;
    EXPECT_EQ(got[0].type, PC_PKG_HANDSHAKE);
    EXPECT_EQ(got[0].body, "{\"code\":200}");
    EXPECT_EQ(got[1].type, PC_PKG_HEARBEAT);
    EXPECT_TRUE(got[1].body.empty());
    EXPECT_EQ(got[2].body, big);
  }
}

// Returns a new reference that the caller must release, or null after recording a test failure.
json_t* parse(const char* text) {
  json_error_t error;
  json_t* value = json_loads(text, JSON_DECODE_ANY, &error);
  EXPECT_NE(value, nullptr) << text;
  return value;
}

TEST(Handshake, FirstRequestNamesOnlyTypeAndVersion) {
  HandshakeData held;
  EXPECT_EQ(buildHandshakeRequest(held, nullptr),
            "{\"sys\":{\"type\":\"desktop\",\"version\":\"0.3.5-release\"}}");
}

// Versions go back with the JSON type they came with, here the number 7 and the string d1. The
// text is compared whole, so the order in which keys are added counts.
TEST(Handshake, LaterRequestNamesHeldVersionsAndUserOptions) {
  HandshakeData held;
  ASSERT_TRUE(readHandshakeResponse(
      "{\"code\":200,\"sys\":{\"useDict\":true,\"routeToCode\":{\"a.b\":1},"
      "\"codeToRoute\":{\"1\":\"a.b\"},\"dictVersion\":\"d1\",\"useProto\":true,"
      "\"protos\":{\"server\":{},\"client\":{},\"version\":7}}}",
      &held));
  json_t* user = parse("{\"u\":1}");
  EXPECT_EQ(buildHandshakeRequest(held, user),
            "{\"sys\":{\"protoVersion\":7,\"dictVersion\":\"d1\",\"type\":\"desktop\","
            "\"version\":\"0.3.5-release\"},\"user\":{\"u\":1}}");
  json_decref(user);
}

// A failed read must not touch what is held, which the preset 1234 makes visible. A quoted 200 and
// text after valid JSON count as failures too.
TEST(Handshake, ResponsesThatFailTheHandshake) {
  for (const char* text : {"", "not json", "{\"code\":500,\"sys\":{}}", "{\"code\":\"200\",\"sys\":{}}",
                           "{\"code\":200}", "{\"code\":200,\"sys\":3}", "{\"code\":200,\"sys\":{}} x",
                           "[200]"}) {
    HandshakeData data;
    data.heartbeatMs = 1234;
    EXPECT_FALSE(readHandshakeResponse(text, &data)) << text;
    EXPECT_EQ(data.heartbeatMs, 1234) << text;
  }
}

TEST(Handshake, HeartbeatOnlyWhenAPositiveNumber) {
  struct Case {
    const char* sys;
    int heartbeatMs;
  } cases[] = {
      {"{}", 0},
      {"{\"heartbeat\":0}", 0},
      {"{\"heartbeat\":-3}", 0},
      {"{\"heartbeat\":\"3\"}", 0},
      {"{\"heartbeat\":3}", 3000},
      {"{\"heartbeat\":0.5}", 500},
  };
  for (const Case& c : cases) {
    HandshakeData data;
    std::string text = std::string("{\"code\":200,\"sys\":") + c.sys + "}";
    ASSERT_TRUE(readHandshakeResponse(text, &data)) << c.sys;
    EXPECT_EQ(data.heartbeatMs, c.heartbeatMs) << c.sys;
  }
}

// Unusable entries are skipped one by one without spoiling the dictionary: codes 0 and 70000 lie
// outside 1 to 65535 and the key x is no number, so one entry survives in each map.
TEST(Handshake, DictionaryTakenWhenCompleteAndDroppedWhenNoLongerOffered) {
  HandshakeData data;
  ASSERT_TRUE(readHandshakeResponse(
      "{\"code\":200,\"sys\":{\"useDict\":true,\"routeToCode\":{\"a.b\":5,\"bad\":0,"
      "\"big\":70000},\"codeToRoute\":{\"5\":\"a.b\",\"x\":\"y\"},\"dictVersion\":\"v\"}}",
      &data));
  ASSERT_TRUE(data.hasDict);
  EXPECT_EQ(data.routeToCode.size(), 1u);
  EXPECT_EQ(data.routeToCode["a.b"], 5);
  EXPECT_EQ(data.codeToRoute.size(), 1u);
  EXPECT_EQ(data.codeToRoute[5], "a.b");

  // Offered but incomplete: the held one stays.
  ASSERT_TRUE(readHandshakeResponse(
      "{\"code\":200,\"sys\":{\"useDict\":true,\"routeToCode\":{\"c\":1}}}", &data));
  EXPECT_TRUE(data.hasDict);
  EXPECT_EQ(data.routeToCode.count("a.b"), 1u);

  // A missing flag and a false one both drop the dictionary. The setup also shows that a flag of 1
  // is an offer and that empty maps are complete.
  for (const char* sys : {"{}", "{\"useDict\":false}"}) {
    HandshakeData again;
    ASSERT_TRUE(readHandshakeResponse(
        "{\"code\":200,\"sys\":{\"useDict\":1,\"routeToCode\":{},\"codeToRoute\":{},"
        "\"dictVersion\":1}}",
        &again));
    ASSERT_TRUE(again.hasDict);
    ASSERT_TRUE(readHandshakeResponse(std::string("{\"code\":200,\"sys\":") + sys + "}", &again));
    EXPECT_FALSE(again.hasDict) << sys;
    EXPECT_TRUE(again.routeToCode.empty());
    EXPECT_EQ(buildHandshakeRequest(again, nullptr).find("dictVersion"), std::string::npos);
  }
}

// A full offer replaces, a partial one keeps, a false flag drops. The lookups at the end check
// that both definition sets are emptied, not just the flag cleared.
TEST(Handshake, ProtosTakenWhenCompleteAndDroppedWhenNoLongerOffered) {
  HandshakeData data;
  ASSERT_TRUE(readHandshakeResponse(
      "{\"code\":200,\"sys\":{\"useProto\":true,\"protos\":{\"server\":{\"p\":"
      "{\"required uInt32 n\":1}},\"client\":{\"r\":{\"optional string s\":1}},"
      "\"version\":3}}}",
      &data));
  ASSERT_TRUE(data.hasProtos);
  EXPECT_TRUE(data.serverProtos.has("p"));
  EXPECT_TRUE(data.clientProtos.has("r"));

  ASSERT_TRUE(readHandshakeResponse(
      "{\"code\":200,\"sys\":{\"useProto\":true,\"protos\":{\"server\":{}}}}", &data));
  EXPECT_TRUE(data.hasProtos) << "incomplete offer keeps what is held";

  ASSERT_TRUE(readHandshakeResponse("{\"code\":200,\"sys\":{\"useProto\":false}}", &data));
  EXPECT_FALSE(data.hasProtos);
  EXPECT_FALSE(data.serverProtos.has("p"));
  EXPECT_FALSE(data.clientProtos.has("r"));
}

// The nominal delay doubles from 2 and is cut to 30 where doubling would give 32. In these rows
// the wait runs from d / 2 to d / 2 + d - 1: for 8, from 4 to 11. Attempt 9 lies past the limit of
// 5 and gets the same values as attempt 5.
TEST(ReconnectDelay, TableOfTheConfiguredPolicy) {
  ReconnectPolicy policy{2, 30, true};
  int limit = reconnectStepLimit(policy);
  EXPECT_EQ(limit, 5);
  struct Row {
    int attempt, nominal, shortest, longest;
  } rows[] = {{1, 2, 1, 2}, {2, 4, 2, 5}, {3, 8, 4, 11}, {4, 16, 8, 23}, {5, 30, 15, 44},
              {9, 30, 15, 44}};
  for (const Row& row : rows) {
    int d = nominalReconnectDelay(policy, limit, row.attempt);
    EXPECT_EQ(d, row.nominal) << row.attempt;
    EXPECT_EQ(shortestReconnectWait(d), row.shortest) << row.attempt;
    EXPECT_EQ(longestReconnectWait(d), row.longest) << row.attempt;
    bool sawShortest = false, sawLongest = false;
    // The widest rows span 30 values, 15 to 44, so with an even draw 2000 tries have a negligible
    // chance of missing an end.
    for (int i = 0; i < 2000; i++) {
      int wait = drawReconnectWait(policy, limit, row.attempt);
      ASSERT_GE(wait, row.shortest);
      ASSERT_LE(wait, row.longest);
      sawShortest |= wait == row.shortest;
      sawLongest |= wait == row.longest;
    }
    EXPECT_TRUE(sawShortest && sawLongest) << "the whole range is drawn, attempt " << row.attempt;
  }
}

// A first delay of 0, or one above the cap, still gets a limit of 2. Doubling from 1 reaches 1024
// at attempt 11, one before the limit of 12. Without doubling the delay is 2 times the attempt: 3
// gives 6, and 16 gives 32, cut to 30.
TEST(ReconnectDelay, StepLimitOfOtherPolicies) {
  struct Case {
    ReconnectPolicy policy;
    int limit;
  } cases[] = {
      {{2, 30, false}, 16}, {{0, 30, true}, 2}, {{5, 3, true}, 2}, {{1, 1024, true}, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(reconnectStepLimit(c.policy), c.limit);
  ReconnectPolicy linear{2, 30, false};
  EXPECT_EQ(nominalReconnectDelay(linear, 16, 3), 6);
  EXPECT_EQ(nominalReconnectDelay(linear, 16, 16), 30);
}

}  // namespace
}  // namespace pomelo
}  // namespace tarvo
