/*
 * Checks the coder in both directions against one set of definitions, which the fixture loads anew
 * for each test. Encoded output is compared byte for byte or by size and then decoded again; the
 * other tests pass in values and bytes that break the definitions and expect a refusal. Each JSON
 * value that parse or decode returns is released by the test that asked for it.
 */
#include "server/pomelo/protobuf.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include "server/pomelo/test_bytes.h"

namespace tarvo {
namespace pomelo {
namespace {

// A parse failure marks the test as failed but does not stop it, so null can still be returned.
json_t* parse(const char* text) {
  json_error_t error;
  json_t* value = json_loads(text, 0, &error);
  EXPECT_NE(value, nullptr) << text << ": " << error.text;
  return value;
}

std::string dump(const json_t* value) {
  char* text = json_dumps(value, JSON_COMPACT);
  std::string s = text ? text : "";
  free(text);
  return s;
}

class ProtoSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    json_t* protos = parse(
        "{\"onMove\":{\"required uInt32 entityId\":1,\"optional string name\":2,"
        "\"repeated uInt32 path\":3,\"optional sInt32 delta\":4,"
        "\"message Pos\":{\"required uInt32 x\":1},\"optional Pos pos\":5,"
        "\"repeated Pos trail\":6,\"optional double speed\":7,\"optional Shared s\":8},"
        "\"message Shared\":{\"optional int32 v\":1},"
        "\"loop\":{\"optional Node next\":1,\"message Node\":{\"optional Node next\":1}}}");
    ASSERT_TRUE(set.load(protos));
    json_decref(protos);
  }
  ProtoSet set;
};

TEST_F(ProtoSetTest, CodesByPomeloRules) {
  json_t* msg = parse(
      "{\"entityId\":300,\"name\":\"ab\",\"path\":[1,2],\"delta\":-2,\"pos\":{\"x\":7},"
      "\"trail\":[{\"x\":1},{\"x\":2}],\"s\":{\"v\":-1},\"unknown\":5}");
  std::string out;
  ASSERT_TRUE(set.encode("onMove", msg, &out));
  // A key byte is tag * 8 + wire type: tag 1 as a varint gives 0x08, tag 2 as counted bytes gives
  // 0x12. 300 is 2 * 128 + 44, so it goes out as 44 with the continuation bit (0xAC), then 2.
  // Zigzag turns -2 into 3 and -1 into 1. The key "unknown" has no definition and leaves no bytes.
  std::string expected = bytes({0x08, 0xAC, 0x02}) + bytes({0x12, 0x02}) + "ab" +
                         bytes({0x18, 0x02, 0x01, 0x02}) + bytes({0x20, 0x03}) +
                         bytes({0x2A, 0x02, 0x08, 0x07}) +
                         bytes({0x32, 0x02, 0x08, 0x01, 0x32, 0x02, 0x08, 0x02}) +
                         bytes({0x42, 0x02, 0x08, 0x01});
  EXPECT_EQ(out, expected);

  json_t* back = set.decode("onMove", out.data(), out.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(dump(back),
            "{\"entityId\":300,\"name\":\"ab\",\"path\":[1,2],\"delta\":-2,\"pos\":{\"x\":7},"
            "\"trail\":[{\"x\":1},{\"x\":2}],\"s\":{\"v\":-1}}");
  json_decref(back);
  json_decref(msg);
}

TEST_F(ProtoSetTest, DoubleRoundTrips) {
  json_t* msg = parse("{\"entityId\":1,\"speed\":2.5}");
  std::string out;
  ASSERT_TRUE(set.encode("onMove", msg, &out));
  // Key and value of entityId take two bytes, the key of speed one and the double eight.
  EXPECT_EQ(out.size(), 2u + 1u + 8u);
  json_t* back = set.decode("onMove", out.data(), out.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(json_real_value(json_object_get(back, "speed")), 2.5);
  json_decref(back);
  json_decref(msg);
}

TEST_F(ProtoSetTest, RefusesWhatDoesNotFitTheDefinition) {
  // 4294967296 is 2^32, one more than a uInt32 holds; the empty pos lacks its required member.
  for (const char* text : {"{\"name\":\"no id\"}", "{\"entityId\":-1}", "{\"entityId\":\"1\"}",
                           "{\"entityId\":4294967296}", "{\"entityId\":1,\"path\":3}",
                           "{\"entityId\":1,\"pos\":{}}", "{\"entityId\":1,\"name\":5}"}) {
    json_t* msg = parse(text);
    std::string out;
    EXPECT_FALSE(set.encode("onMove", msg, &out)) << text;
    json_decref(msg);
  }
  json_t* msg = parse("{}");
  std::string out;
  EXPECT_FALSE(set.encode("no.such.route", msg, &out));
  json_decref(msg);
}

TEST_F(ProtoSetTest, RefusesBytesThatDoNotFollowTheDefinition) {
  // 0x48 is tag 9, which onMove lacks; 0x09 is tag 1 with wire type 1 instead of 0; 0x80 announces
  // another byte that does not come; 0x7F claims 127 numbers where one byte is left.
  struct Case {
    const char* name;
    std::string coded;
  } cases[] = {
      {"unknown tag", bytes({0x48, 0x01})},
      {"wrong wire type", bytes({0x09, 0x01})},
      {"truncated varint", bytes({0x08, 0x80})},
      {"string past the end", bytes({0x12, 0x05, 'a'})},
      {"nested past the end", bytes({0x2A, 0x04, 0x08, 0x07})},
      {"count larger than the bytes", bytes({0x18, 0x7F, 0x01})},
      {"double cut", bytes({0x39, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    json_t* value = set.decode("onMove", c.coded.data(), c.coded.size());
    EXPECT_EQ(value, nullptr) << c.name;
    json_decref(value);
  }
}

TEST_F(ProtoSetTest, DeepSelfNestingIsRefused) {
  // Each level is a tag and a one-byte length, which holds up to 127.
  std::string shallow;
  for (int i = 0; i < 10; i++) shallow = bytes({0x0A, int(shallow.size())}) + shallow;
  json_t* ok = set.decode("loop", shallow.data(), shallow.size());
  EXPECT_NE(ok, nullptr);
  json_decref(ok);

  std::string deep;
  // Each round adds two bytes, so the last length written is 118 and still fits one byte. The
  // nesting is well formed at all 60 levels, which leaves the depth as the reason to refuse.
  for (int i = 0; i < 60; i++) deep = bytes({0x0A, int(deep.size())}) + deep;
  json_t* refused = set.decode("loop", deep.data(), deep.size());
  EXPECT_EQ(refused, nullptr);
  json_decref(refused);
}

}  // namespace
}  // namespace pomelo
}  // namespace tarvo
