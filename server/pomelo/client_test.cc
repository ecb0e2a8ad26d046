// The kit against the emulator's connector over real TLS on loopback.
#include <gtest/gtest.h>
#include <jansson.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/config.h"
#include "server/pomelo/pomelo.h"
#include "server/testing/emulator_process.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

using testing::EmulatorProcess;
using namespace std::chrono_literals;

// An upper bound only: a wait returns as soon as its condition holds, so a passing test does not
// spend this time.
constexpr auto kWait = 20s;

// One call of the event handler. Null arguments are stored as empty strings.
struct Event {
  int type;
  std::string arg1, arg2;
  int state;  // the client's state seen from inside the handler
};

// One call of a request callback. onCallerThread compares its thread with the one that built the
// Kit.
struct Answer {
  int rc;
  std::string text;
  bool onCallerThread;
};

// A kit client with every event and answer recorded.
class Kit {
 public:
  explicit Kit(pc_client_config_t config = fastConfig()) {
    // The caller supplies the memory: pc_client_size() bytes, zeroed here and freed by the
    // destructor after the cleanup.
    _client = static_cast<pc_client_t*>(calloc(1, pc_client_size()));
    EXPECT_EQ(pc_client_init(_client, this, &config), PC_RC_OK);
    EXPECT_EQ(pc_client_init(_client, this, &config), PC_RC_OK) << "a second init is harmless";
    // Added before any connect, so the first event is recorded too.
    EXPECT_GE(pc_client_add_ev_handler(_client, onEvent, this, nullptr), 0);
  }
  ~Kit() {
    // Cleanup comes first, since callbacks still use _mu, _cv and the lists until the network
    // thread has ended.
    pc_client_cleanup(_client);
    free(_client);
  }

  // Test timings: the sweep and the reconnection waits are shortened.
  static pc_client_config_t fastConfig() {
    pc_client_config_t config = PC_CLIENT_CONFIG_DEFAULT;
    // The sweep runs every 100 ms instead of 2000, and a reconnection wait of 3 units takes 150 ms
    // instead of 3 seconds.
    config.test_sweep_interval_ms = 100;
    config.test_delay_unit_ms = 50;
    return config;
  }

  pc_client_t* client() { return _client; }
  int state() { return pc_client_state(_client); }

  int request(const std::string& route, const std::string& msg, int timeout = 10) {
    // Only the acceptance of the request is returned; the answer arrives later in onAnswer(),
    // which finds this Kit through the ex data.
    return pc_request_with_timeout(_client, route.c_str(), msg.c_str(), this, timeout, onAnswer);
  }

  // Waits until `count` events of `type` have been seen.
  bool waitEvents(int type, size_t count = 1) {
    // Events are counted from the start of the Kit, not from the last wait, so a second connection
    // needs a count of 2. False after kWait.
    std::unique_lock<std::mutex> lock(_mu);
    return _cv.wait_for(lock, kWait, [&] { return countLocked(type) >= count; });
  }
  bool waitAnswers(size_t count) {
    std::unique_lock<std::mutex> lock(_mu);
    return _cv.wait_for(lock, kWait, [&] { return _answers.size() >= count; });
  }
  size_t count(int type) {
    std::lock_guard<std::mutex> lock(_mu);
    return countLocked(type);
  }
  std::vector<Event> events() {
    // A copy, because the network thread may append while the test reads.
    std::lock_guard<std::mutex> lock(_mu);
    return _events;
  }
  std::vector<Answer> answers() {
    std::lock_guard<std::mutex> lock(_mu);
    return _answers;
  }

  std::thread::id testThread = std::this_thread::get_id();

 private:
  size_t countLocked(int type) {
    size_t n = 0;
    for (auto& e : _events) n += e.type == type;
    return n;
  }
  static void onEvent(pc_client_t* client, int type, void* exData, const char* arg1,
                      const char* arg2) {
    auto* self = static_cast<Kit*>(exData);
    // Read before _mu is taken, so this lock and the client's own are not nested. It also shows
    // that a handler may ask for the state.
    int state = pc_client_state(client);
    std::lock_guard<std::mutex> lock(self->_mu);
    self->_events.push_back({type, arg1 ? arg1 : "", arg2 ? arg2 : "", state});
    self->_cv.notify_all();
  }
  static void onAnswer(const pc_request_t* request, int rc, const char* text) {
    auto* self = static_cast<Kit*>(pc_request_ex_data(request));
    std::lock_guard<std::mutex> lock(self->_mu);
    self->_answers.push_back({rc, text ? text : "", std::this_thread::get_id() == self->testThread});
    self->_cv.notify_all();
  }

  pc_client_t* _client;
  std::mutex _mu;
  std::condition_variable _cv;
  std::vector<Event> _events;
  std::vector<Answer> _answers;
};

std::string dumpJson(const json_t* value) {
  // JSON_ENCODE_ANY lets single values be dumped. A string keeps its quotes, so the number 1 gives
  // 1 and the string a gives "a"; a failed dump gives an empty string.
  char* text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
  std::string s = text ? text : "";
  free(text);
  return s;
}

std::string member(const json_t* object, const char* key) {
  // A missing key gives null, which dumps to an empty string, so a comparison fails without a
  // crash.
  return dumpJson(json_object_get(object, key));
}

// Each test gets its own emulator and data folder. The members are public because the lambdas in a
// case table reach them through a KitTest pointer, which protected access would refuse inside a
// derived test class.
class KitTest : public ::testing::Test {
 public:
  void SetUp() override { startEmulator({}); }
  // The data folder setting outlives the fixture object, so it is put back after each test.
  void TearDown() override { config::resetConfig(); }

  void startEmulator(const std::vector<std::string>& args) {
    emulator = std::make_unique<EmulatorProcess>();
    // An ASSERT macro returns from the function it stands in, so the helpers that use one return
    // void.
    ASSERT_TRUE(emulator->start(args)) << emulator->error();
    // The host trusts the emulator's authority through the data folder.
    _clientDir = std::make_unique<TestDir>();
    ASSERT_TRUE(writeTextFile(*_clientDir / "cacert.pem", emulator->caPem()));
    config::dataDir = _clientDir->path();
  }

  void connect(Kit& kit) {
    ASSERT_EQ(pc_client_connect(kit.client(), emulator->host().c_str(), 3080, nullptr), PC_RC_OK);
  }
  void connected(Kit& kit) {
    connect(kit);
    ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECTED));
  }
  std::string authBody() {
    return "{\"sid\":\"" + emulator->info("sessionId") + "-1\",\"userId\":\"" +
           emulator->info("userId") + "\",\"version\":14,\"hostname\":\"h\"}";
  }
  // A fault on the connector, as the control interface takes it.
  void fault(const std::string& faultJson) {
    json_decref(emulator->control("POST", "/faults", faultJson));
  }
  json_t* lastRoute(const std::string& route) {
    json_t* entries = emulator->logEntries("route");
    json_t* found = nullptr;
    size_t i;
    json_t* entry;
    json_array_foreach(entries, i, entry) {
      // No break, so the last matching entry wins. The quotes are part of the dumped string.
      if (member(entry, "route") == "\"" + route + "\"") found = entry;
    }
    // found is borrowed from entries, so it needs its own reference before the array goes. The
    // caller releases it; null means no match.
    json_incref(found);
    json_decref(entries);
    return found;
  }
  // Sends a request the server takes and never answers, and waits until it
  // has arrived there.
  void sendUnanswered(Kit& kit) {
    // The fault has to be in place before the request goes out.
    fault("{\"on\":\"route\",\"route\":\"never.answered\",\"action\":\"noAnswer\"}");
    ASSERT_EQ(kit.request("never.answered", "{}"), PC_RC_OK);
    // At most 100 rounds of 50 ms, about 5 seconds. After the release only the pointer is compared
    // with null; the entry is not read.
    for (int i = 0; i < 100; i++) {
      json_t* entry = lastRoute("never.answered");
      json_decref(entry);
      if (entry) break;
      std::this_thread::sleep_for(50ms);
    }
  }

  std::unique_ptr<EmulatorProcess> emulator;
  std::unique_ptr<TestDir> _clientDir;
};

TEST_F(KitTest, HandshakeThenRequestsQueuedWhileConnectingGoOutInOrder) {
  Kit kit;
  EXPECT_EQ(kit.state(), PC_ST_INITED);
  // Refused before an id is drawn, so the first accepted request below still gets id 1.
  EXPECT_EQ(kit.request("a.b", "{}"), PC_RC_INVALID_STATE) << "not connecting yet";
  connect(kit);
  EXPECT_EQ(pc_client_connect(kit.client(), emulator->host().c_str(), 3080, nullptr), PC_RC_OK)
      << "already under way";
  // Issued while connecting: they wait for the handshake.
  ASSERT_EQ(kit.request("sconnector.entryHandler.connect", authBody()), PC_RC_OK);
  // The extra spaces are deliberate: the log must show that they were removed.
  ASSERT_EQ(kit.request("netDrive.fileExHandler.getRedisFileModifyTime",
                        "{ \"fileIds\" : [ \"" + emulator->info("homeId") + "\" ] }"),
            PC_RC_OK);
  ASSERT_TRUE(kit.waitAnswers(2));
  ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECTED));
  // The state is set before handlers run, so the handler itself already saw it.
  EXPECT_EQ(kit.events()[0].state, PC_ST_CONNECTED);
  EXPECT_EQ(kit.state(), PC_ST_CONNECTED);

  auto answers = kit.answers();
  ASSERT_EQ(answers.size(), 2u);
  for (auto& a : answers) {
    EXPECT_EQ(a.rc, PC_RC_OK);
    EXPECT_FALSE(a.onCallerThread) << "callbacks run on the network thread";
  }
  EXPECT_NE(answers[0].text.find("\"resultCode\":0"), std::string::npos) << answers[0].text;
  EXPECT_NE(answers[1].text.find("\"resultCode\":0"), std::string::npos) << answers[1].text;

  json_t* handshakes = emulator->logEntries("handshake");
  ASSERT_EQ(json_array_size(handshakes), 1u);
  // No versions are named because the client holds no dictionary or definitions yet, and no user
  // part because connect() passed no options.
  EXPECT_EQ(member(json_array_get(handshakes, 0), "body"),
            "{\"sys\":{\"type\":\"desktop\",\"version\":\"0.3.5-release\"}}");
  json_decref(handshakes);

  json_t* routes = emulator->logEntries("route");
  ASSERT_EQ(json_array_size(routes), 2u);
  EXPECT_EQ(member(json_array_get(routes, 0), "id"), "1");
  EXPECT_EQ(member(json_array_get(routes, 1), "id"), "2");
  EXPECT_EQ(member(json_array_get(routes, 1), "compact"), "true") << "sent as compact JSON";
  EXPECT_EQ(member(json_array_get(routes, 1), "compressed"), "false");
  json_decref(routes);
}

TEST_F(KitTest, RefusedRequestsNeverCallBack) {
  Kit kit;
  connected(kit);
  // The long message has 16777212 bytes with its quotes; flag, one-byte id, route length and the
  // three-letter route bring it to 16777218, above the 16777215 that fit. A route of 256
  // characters is one too many for a one-byte length.
  struct Case {
    const char* route;
    std::string msg;
    int timeout;
    int rc;
  } cases[] = {
      {"a.b", "{\"unclosed\":", 5, PC_RC_ERROR},
      {"a.b", "{}", 0, PC_RC_INVALID_ARG},
      {"a.b", "{}", -5, PC_RC_INVALID_ARG},
      {"a.b", "\"" + std::string(16777216 - 4 - 2, 'x') + "\"", 5, PC_RC_ERROR},
      {std::string(256, 'r').c_str(), "{}", 5, PC_RC_ERROR},
  };
  std::string longRoute(256, 'r');
  // The string made inside the table is gone after the declaration, so the entry is pointed at one
  // that outlives the loop.
  cases[4].route = longRoute.c_str();
  for (const Case& c : cases) EXPECT_EQ(kit.request(c.route, c.msg, c.timeout), c.rc) << c.msg.size();
  EXPECT_EQ(pc_request_with_timeout(kit.client(), "a.b", "{}", nullptr, 5, nullptr),
            PC_RC_INVALID_ARG);
  EXPECT_EQ(pc_request_with_timeout(kit.client(), nullptr, "{}", nullptr, 5, nullptr),
            PC_RC_INVALID_ARG);

  // The largest body that can be framed: flag, one-byte id, route length, route.
  std::string largest = "\"" + std::string(16777215 - 4 - 2, 'x') + "\"";
  // 16777209 letters and two quotes make 16777211 bytes, and the 4 bytes before them fill the
  // limit of 16777215 exactly. Two refused requests above used up ids 1 and 2, so this one has id
  // 3, still a single byte.
  ASSERT_EQ(kit.request("r", largest), PC_RC_OK);
  ASSERT_EQ(kit.request("netDrive.fileExHandler.getRedisFileModifyTime", "{\"fileIds\":[]}"),
            PC_RC_OK);
  ASSERT_TRUE(kit.waitAnswers(2));
  // Leaves room for three sweeps of 100 ms, so a stray callback for a refused request would show
  // up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(kit.answers().size(), 2u) << "only the queued requests are answered, once each";
}

TEST_F(KitTest, AnswerAfterTheTimeOutCallsNothing) {
  Kit kit;
  connected(kit);
  // The answer comes after 2.5 seconds, well past the limit of 1 second; with the short sweep the
  // time-out is reported at about 1.1 seconds.
  fault("{\"on\":\"route\",\"route\":\"slow.route\",\"action\":\"delay\",\"ms\":2500}");
  ASSERT_EQ(kit.request("slow.route", "{}", 1), PC_RC_OK);
  ASSERT_TRUE(kit.waitAnswers(1));
  EXPECT_EQ(kit.answers()[0].rc, PC_RC_TIMEOUT);
  EXPECT_EQ(kit.answers()[0].text, "");
  // Wait until the late answer has been sent, then make sure it reached
  // nothing and the connection is unaffected.
  for (int i = 0; i < 100; i++) {
    json_t* entry = lastRoute("slow.route");
    bool answered = entry && json_object_get(entry, "answer");
    json_decref(entry);
    if (answered) break;
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(2000ms);
  ASSERT_EQ(kit.request("netDrive.fileExHandler.getRedisFileModifyTime", "{\"fileIds\":[]}"),
            PC_RC_OK);
  ASSERT_TRUE(kit.waitAnswers(2));
  EXPECT_EQ(kit.answers().size(), 2u);
  EXPECT_EQ(kit.answers()[1].rc, PC_RC_OK);
  // The one event is the first PC_EV_CONNECTED: a dropped answer must not count as a protocol
  // error.
  EXPECT_EQ(kit.events().size(), 1u) << "still the first connection";
}

TEST_F(KitTest, KickStopsTheClient) {
  Kit kit;
  connected(kit);
  sendUnanswered(kit);  // it reaches the server before the kick
  json_decref(emulator->control("POST", "/connections/kick", "{}"));
  // stop() resets the requests before it fires the event, so the answer is recorded by the time
  // the event is.
  ASSERT_TRUE(kit.waitEvents(PC_EV_KICKED_BY_SERVER));
  ASSERT_TRUE(kit.waitAnswers(1));
  EXPECT_EQ(kit.answers()[0].rc, PC_RC_RESET);
  EXPECT_EQ(kit.events().back().state, PC_ST_INITED);
  EXPECT_EQ(kit.request("a.b", "{}"), PC_RC_INVALID_STATE);
  // With 50 ms units this is 30 units, enough for a reconnection to show if one were planned.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(kit.count(PC_EV_CONNECTED), 1u) << "no reconnection after a kick";
  EXPECT_EQ(kit.state(), PC_ST_INITED);

  // Only an explicit connect starts again.
  connect(kit);
  ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECTED, 2));
}

TEST_F(KitTest, HandshakeAnswersThatStopTheClientAfterOneHandshakeError) {
  for (const char* faultJson : {"{\"on\":\"handshake\",\"action\":\"code\",\"code\":500}",
                           "{\"on\":\"handshake\",\"action\":\"garbage\"}"}) {
    SCOPED_TRACE(faultJson);
    // Emptied in each round, so the count of handshakes below covers this Kit alone.
    json_decref(emulator->control("DELETE", "/log"));
    fault(faultJson);
    Kit kit;
    connect(kit);
    // Queued behind a handshake that fails, so it is reset and not sent.
    ASSERT_EQ(kit.request("a.b", "{}"), PC_RC_OK);
    ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECT_FAILED));
    ASSERT_TRUE(kit.waitAnswers(1));
    EXPECT_EQ(kit.answers()[0].rc, PC_RC_RESET);
    std::this_thread::sleep_for(1500ms);
    auto events = kit.events();
    // One event only: stop() reports the failure without a lose() before it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].arg1, "Handshake Error");
    EXPECT_EQ(events[0].state, PC_ST_INITED);
    json_t* handshakes = emulator->logEntries("handshake");
    EXPECT_EQ(json_array_size(handshakes), 1u) << "no reconnection attempt";
    json_decref(handshakes);
  }
}

TEST_F(KitTest, UnansweredHandshakeTimesOutAndReconnects) {
  // A count of 1 spends the fault on the first handshake, and the second is answered.
  fault("{\"on\":\"handshake\",\"action\":\"noAnswer\",\"count\":1}");
  pc_client_config_t config = Kit::fastConfig();
  // The time allowed covers TCP, TLS and the handshake: far above what a
  // connection takes on a busy machine under the sanitizer, so only the
  // unanswered handshake runs into it.
  config.conn_timeout = 5;
  Kit kit(config);
  connect(kit);
  ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECTED));
  auto events = kit.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, PC_EV_CONNECT_ERROR);
  EXPECT_EQ(events[0].arg1, "Connect Timeout");
  EXPECT_EQ(events[0].state, PC_ST_CONNECTING);
  // The server saw both handshakes and left only the first unanswered.
  json_t* handshakes = emulator->logEntries("handshake");
  json_t* faults = emulator->logEntries("fault");
  EXPECT_EQ(json_array_size(handshakes), 2u);
  EXPECT_EQ(json_array_size(faults), 1u);
  // Both entries name the connection, which ties the fault to the first handshake.
  EXPECT_EQ(member(json_array_get(faults, 0), "conn"),
            member(json_array_get(handshakes, 0), "conn"));
  json_decref(handshakes);
  json_decref(faults);
}

TEST_F(KitTest, UnknownAuthorityFailsTheTlsHandshakeAndStops) {
  // Without this file the client knows no authority for the emulator's certificate.
  unlink((*_clientDir / "cacert.pem").c_str());
  Kit kit;
  connect(kit);
  ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECT_FAILED));
  std::this_thread::sleep_for(1000ms);
  auto events = kit.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].arg1, "TLS Handshake Error");
  EXPECT_EQ(kit.state(), PC_ST_INITED);
  json_t* handshakes = emulator->logEntries("handshake");
  EXPECT_EQ(json_array_size(handshakes), 0u) << "nothing travels before TLS is up";
  json_decref(handshakes);
}

TEST_F(KitTest, LossesLeadToReconnection) {
  struct Case {
    const char* name;
    std::function<void(KitTest*, Kit&)> cause;
    int event;
    const char* reason;
  } cases[] = {
      {"undecodable response",
       [](KitTest* t, Kit& kit) {
         t->fault("{\"on\":\"route\",\"route\":\"bad.answer\",\"action\":\"garbage\"}");
         ASSERT_EQ(kit.request("bad.answer", "{}"), PC_RC_OK);
       },
       PC_EV_PROTO_ERROR, "Decode Error"},
      {"bad message flag",
       [](KitTest* t, Kit&) {
         json_decref(t->emulator->control("POST", "/connections/garbage", "{\"kind\":\"flag\"}"));
       },
       PC_EV_PROTO_ERROR, "Decode Error"},
      {"push without route",
       [](KitTest* t, Kit&) {
         json_decref(
             t->emulator->control("POST", "/connections/garbage", "{\"kind\":\"noroute\"}"));
       },
       PC_EV_PROTO_ERROR, "No Route Specified"},
      {"server closes",
       [](KitTest* t, Kit&) {
         json_decref(t->emulator->control("POST", "/connections/close", "{}"));
       },
       PC_EV_UNEXPECTED_DISCONNECT, "Read Error Or Close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kit kit;
    connected(kit);
    // Gives every case a request that is outstanding when the connection breaks.
    sendUnanswered(kit);
    c.cause(this, kit);
    ASSERT_TRUE(kit.waitEvents(c.event));
    ASSERT_TRUE(kit.waitAnswers(1));
    // The first case has two outstanding requests and the others one, so all recorded answers are
    // checked without a fixed count.
    for (auto& a : kit.answers()) EXPECT_EQ(a.rc, PC_RC_RESET) << "outstanding requests reset";
    ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECTED, 2)) << "reconnected";
    auto events = kit.events();
    // Index 0 is the first connection, 1 the loss and 2 the reconnection.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1].type, c.event);
    EXPECT_EQ(events[1].arg1, c.reason);
    EXPECT_EQ(events[1].state, PC_ST_CONNECTING);
    // The emulator is shared by the cases, so faults of one must not reach the next.
    json_decref(emulator->control("DELETE", "/faults"));
  }
}

TEST_F(KitTest, HeartbeatTimeOutReconnects) {
  json_decref(emulator->control("POST", "/config", "{\"heartbeat\":1}"));
  Kit kit;
  connected(kit);
  // Set after the connection is up and before the first beat is due. The beat goes out after 1
  // second and its answer is awaited for 2, so the loss comes about 3 seconds after the handshake.
  fault("{\"on\":\"heartbeat\",\"action\":\"noAnswer\",\"count\":1}");
  ASSERT_TRUE(kit.waitEvents(PC_EV_UNEXPECTED_DISCONNECT));
  EXPECT_EQ(kit.events()[1].arg1, "HB Timeout");
  ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECTED, 2));
}

TEST_F(KitTest, NoHeartbeatWithoutAnInterval) {
  json_decref(emulator->control("POST", "/config", "{\"heartbeat\":0}"));
  Kit kit;
  connected(kit);
  // Two beats would fit in this time at the one-second interval of the test above.
  std::this_thread::sleep_for(2500ms);
  json_t* beats = emulator->logEntries("heartbeat");
  EXPECT_EQ(json_array_size(beats), 0u);
  json_decref(beats);
  EXPECT_EQ(kit.events().size(), 1u);
}

TEST_F(KitTest, ConnectErrorsKeepRetrying) {
  Kit kit;
  // Nothing listens on this port of the emulator's address.
  ASSERT_EQ(pc_client_connect(kit.client(), emulator->host().c_str(), 3081, nullptr), PC_RC_OK);
  ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECT_ERROR, 3));
  for (auto& e : kit.events()) {
    EXPECT_EQ(e.arg1, "Connect Error");
    EXPECT_EQ(e.state, PC_ST_CONNECTING);
  }
  // A second Kit, because the first keeps retrying. Names under .invalid are reserved and do not
  // resolve.
  Kit unresolvable;
  ASSERT_EQ(pc_client_connect(unresolvable.client(), "no-such-host.invalid", 3080, nullptr),
            PC_RC_OK);
  ASSERT_TRUE(unresolvable.waitEvents(PC_EV_CONNECT_ERROR));
  EXPECT_EQ(unresolvable.events()[0].arg1, "DNS Resolve Error");
}

TEST_F(KitTest, ConnectArguments) {
  Kit kit;
  EXPECT_EQ(pc_client_connect(kit.client(), nullptr, 3080, nullptr), PC_RC_INVALID_ARG);
  EXPECT_EQ(pc_client_connect(kit.client(), "h", 65536, nullptr), PC_RC_INVALID_ARG);
  EXPECT_EQ(pc_client_connect(kit.client(), "h", 3080, "{not json"), PC_RC_INVALID_JSON);
  // Refused arguments leave the state alone, so the client can still connect below.
  EXPECT_EQ(kit.state(), PC_ST_INITED);
  EXPECT_EQ(pc_client_state(nullptr), PC_ST_UNKNOWN);
  EXPECT_EQ(pc_client_add_ev_handler(nullptr, nullptr, nullptr, nullptr), -1);

  connect(kit);
  ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECTED));
}

class KitCompressionTest : public KitTest {
 protected:
  // Replaces the plain emulator by one that offers a route dictionary and Protocol Buffers
  // definitions.
  void SetUp() override { startEmulator({"--dict", "--proto"}); }
};

TEST_F(KitCompressionTest, DictionaryAndProtocolBuffersWhileOfferedOnly) {
  Kit kit;
  connected(kit);
  ASSERT_EQ(kit.request("sconnector.entryHandler.connect", authBody()), PC_RC_OK);
  ASSERT_EQ(kit.request("netDrive.fileExHandler.getRedisFileModifyTime",
                        "{\"fileIds\":[\"" + emulator->info("homeId") + "\"]}"),
            PC_RC_OK);
  ASSERT_TRUE(kit.waitAnswers(2));
  for (auto& a : kit.answers()) EXPECT_EQ(a.rc, PC_RC_OK) << a.text;
  EXPECT_NE(kit.answers()[0].text.find("\"resultCode\":0"), std::string::npos);

  json_t* entry = lastRoute("sconnector.entryHandler.connect");
  EXPECT_EQ(member(entry, "compressed"), "true");
  EXPECT_EQ(member(entry, "proto"), "true");
  json_decref(entry);
  entry = lastRoute("netDrive.fileExHandler.getRedisFileModifyTime");
  EXPECT_EQ(member(entry, "compressed"), "true");
  EXPECT_EQ(member(entry, "proto"), "false") << "a route without a definition stays JSON";
  json_decref(entry);

  // A push coded with the server's definition, on a compressed route.
  json_decref(emulator->control(
      "POST", "/connections/push",
      "{\"route\":\"onMessage\",\"body\":{\"msgType\":\"change\",\"fileId\":\"12\"}}"));
  ASSERT_TRUE(kit.waitEvents(PC_EV_USER_DEFINED_PUSH));
  auto events = kit.events();
  EXPECT_EQ(events.back().arg1, "onMessage");
  EXPECT_EQ(events.back().arg2, "{\"msgType\":\"change\",\"fileId\":\"12\"}");

  // The next handshake names what is held.
  json_decref(emulator->control("POST", "/connections/close", "{}"));
  ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECTED, 2));
  json_t* handshakes = emulator->logEntries("handshake");
  ASSERT_EQ(json_array_size(handshakes), 2u);
  // sys is borrowed from handshakes, so the array is released only after the checks.
  json_t* sys = json_object_get(json_object_get(json_array_get(handshakes, 1), "body"), "sys");
  EXPECT_TRUE(json_is_string(json_object_get(sys, "dictVersion")));
  EXPECT_TRUE(json_is_string(json_object_get(sys, "protoVersion")));
  json_decref(handshakes);
  ASSERT_EQ(kit.request("netDrive.fileHandler.lockFile", "{\"fileId\":\"1\"}"), PC_RC_OK);
  ASSERT_TRUE(kit.waitAnswers(3));
  entry = lastRoute("netDrive.fileHandler.lockFile");
  EXPECT_EQ(member(entry, "compressed"), "true") << "the held dictionary still serves";
  EXPECT_EQ(member(entry, "proto"), "true");
  json_decref(entry);

  // No longer offered: both are dropped.
  json_decref(emulator->control("POST", "/config", "{\"dict\":false,\"proto\":false}"));
  // The client learns of the new settings only from a handshake, so the connection is closed to
  // force one.
  json_decref(emulator->control("POST", "/connections/close", "{}"));
  ASSERT_TRUE(kit.waitEvents(PC_EV_CONNECTED, 3));
  ASSERT_EQ(kit.request("netDrive.fileHandler.lockFile", "{\"fileId\":\"1\"}"), PC_RC_OK);
  ASSERT_TRUE(kit.waitAnswers(4));
  entry = lastRoute("netDrive.fileHandler.lockFile");
  EXPECT_EQ(member(entry, "compressed"), "false");
  EXPECT_EQ(member(entry, "proto"), "false");
  json_decref(entry);
  handshakes = emulator->logEntries("handshake");
  ASSERT_EQ(json_array_size(handshakes), 4u - 1u);
  sys = json_object_get(json_object_get(json_array_get(handshakes, 2), "body"), "sys");
  EXPECT_TRUE(json_is_string(json_object_get(sys, "dictVersion")))
      << "held until an answer drops it";
  json_decref(handshakes);
}

}  // namespace
}  // namespace tarvo
