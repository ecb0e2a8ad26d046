// ServerConnection and ServerProxy against the emulator over real TLS.
#include "server/server_connection.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "util/config.h"
#include "server/routes.h"
#include "server/server_proxy.h"
#include "server/testing/emulator_process.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

using testing::EmulatorProcess;
using namespace std::chrono_literals;

// Gives compact JSON text, or an empty string for a null pointer or a failed dump. Strings keep
// their quotes, so expectations can tell types apart: the string id 7 comes out as "7" in quotes,
// the integer as a bare 7. json_dumps returns a malloc'd buffer that the caller owns, hence the
// free.
std::string dumpJson(const json_t* value) {
  char* text = value ? json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
  std::string s = text ? text : "";
  free(text);
  return s;
}

// Waits for answers delivered on the network thread.
class Waiter {
 public:
  // Runs on the network thread while the test thread waits, so the list is changed under the
  // mutex.
  void post(const std::string& what) {
    std::lock_guard<std::mutex> lock(_mu);
    _items.push_back(what);
    _cv.notify_all();
  }
  // Counts are cumulative, because items are never removed: a test that has already waited for 1
  // waits for 2 after its next request. The predicate is checked before sleeping, so an answer
  // posted before the wait is not missed. Returns false after 20 seconds.
  bool wait(size_t count) {
    std::unique_lock<std::mutex> lock(_mu);
    return _cv.wait_for(lock, 20s, [&] { return _items.size() >= count; });
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> items() {
    std::lock_guard<std::mutex> lock(_mu);
    return _items;
  }

 private:
  std::mutex _mu;
  std::condition_variable _cv;
  std::vector<std::string> _items;
};

// Polls 400 times with 50 ms between tries, so it gives up after 20 seconds plus the time the
// condition itself takes. Conditions that ask the emulator for its log make that noticeably
// longer.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 400; i++) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class ServerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag is a process-wide global that outlives the fixture. A true left by the previous
    // test would let authenticated() return before this test has logged in.
    bAuthenticated = false;
    ASSERT_TRUE(emulator.start()) << emulator.error();
    ASSERT_TRUE(writeTextFile(clientDir / "cacert.pem", emulator.caPem()));
    config::dataDir = clientDir.path();
    config::sessionId = emulator.info("sessionId");
    config::webHost = emulator.info("webHost");
    userId = emulator.infoInt("userId");
  }
  void TearDown() override {
    // Destroys the connection while the counter its callback increments still exists. Members are
    // destroyed in reverse order of declaration, so authenticatedRuns would otherwise go before
    // connection. The configuration is reset only after the connection has gone.
    connection.reset();
    config::resetConfig();
  }

  // A connection with shortened timings; `authenticatedRuns` counts the
  // callable given to connect.
  void connect(ServerConnectionTimings timings = fastTimings()) {
    // The tests pass no SyncManager. The user id has to be set between construction and connect.
    connection = std::make_unique<ServerConnection>(nullptr, emulator.host(), timings);
    connection->setUserId(userId);
    connection->connect([this] { authenticatedRuns++; });
  }
  // Shortens sweeps and reconnection delays only: a delay of 2 units lasts 100 ms instead of 2 s.
  // The request time-out stays at its default of 30 seconds unless a test changes it.
  static ServerConnectionTimings fastTimings() {
    ServerConnectionTimings timings;
    timings.sweepIntervalMs = 100;
    timings.delayUnitMs = 50;
    return timings;
  }
  // Connects and waits for the login. ASSERT_TRUE returns from this helper only, so after a
  // time-out the calling test still runs on, already marked as failed.
  void authenticated() {
    connect();
    ASSERT_TRUE(eventually([] { return bAuthenticated.load(); }));
  }
  void fault(const std::string& faultJson) { json_decref(emulator.control("POST", "/faults", faultJson)); }
  // Bodies the emulator received on a route, as compact JSON.
  std::vector<std::string> bodiesOf(const char* route) {
    // logEntries hands over a new array, released below, while the entries inside it are only
    // borrowed. The texts are therefore copied out before the array goes.
    std::vector<std::string> bodies;
    json_t* entries = emulator.logEntries("route");
    size_t i;
    json_t* entry;
    json_array_foreach(entries, i, entry) {
      // dumpJson keeps the quotes of a string, so the expected route is wrapped in quotes before
      // comparing.
      if (dumpJson(json_object_get(entry, "route")) == std::string("\"") + route + "\"")
        bodies.push_back(dumpJson(json_object_get(entry, "body")));
    }
    json_decref(entries);
    return bodies;
  }
  // Creates a folder in the home folder through the proxy.
  int64_t createFolder(ServerProxy& proxy, const std::string& name) {
    FileInfo folder;
    folder.fileName = name;
    folder.parentId = emulator.infoInt("homeId");
    Waiter waiter;
    int64_t id = -1;
    proxy.createDir(folder, [&](int rc, int64_t newId, const FileInfo& info) {
      // Written before post, whose mutex makes the new id visible to the test thread once wait
      // returns. The locals captured by reference must stay alive until then.
      id = newId;
      waiter.post(std::to_string(rc) + " " + info.fileName);
    });
    EXPECT_TRUE(waiter.wait(1));
    EXPECT_EQ(waiter.items()[0], "0 " + name);
    return id;
  }

  EmulatorProcess emulator;
  TestDir clientDir;
  int64_t userId = 0;
  std::unique_ptr<ServerConnection> connection;
  // Atomic because the network thread increments it while the test thread polls it.
  std::atomic<int> authenticatedRuns{0};
};

// Logs in, has the server drop the connection, and checks that the client reconnects and logs in
// again unaided. The clock is read before and after both logins to bound the time stamps they
// send.
TEST_F(ServerConnectionTest, AuthenticatesAfterEveryConnect) {
  ::testing::internal::CaptureStdout();
  long long before = time(nullptr);
  authenticated();
  EXPECT_EQ(authenticatedRuns.load(), 1);

  // The server closes the connection, which is a plain disconnect and not a kick, so the client is
  // expected to come back by itself.
  json_decref(emulator.control("POST", "/connections/close", "{}"));
  ASSERT_TRUE(eventually([this] { return authenticatedRuns.load() == 2; })) << "after reconnecting";
  ASSERT_TRUE(eventually([] { return bAuthenticated.load(); }));
  long long after = time(nullptr);
  // The client prints through stdio, so buffered text is pushed into the captured stream before it
  // is read back.
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();

  auto bodies = bodiesOf(kRouteConnect);
  ASSERT_EQ(bodies.size(), 2u);
  for (const std::string& body : bodies) {
    json_error_t error;
    json_t* value = json_loads(body.c_str(), 0, &error);
    std::string sid = json_string_value(json_object_get(value, "sid"));
    // The sid is the session id, a hyphen and the Unix time in seconds: session "abc" at
    // 1700000000 gives "abc-1700000000". Bounds are inclusive, since a login may fall within the
    // same second as either clock reading.
    std::string prefix = config::sessionId + "-";
    ASSERT_EQ(sid.compare(0, prefix.size(), prefix), 0) << sid;
    long long stamp = atoll(sid.c_str() + prefix.size());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // atoll stops at the first non-digit and would accept trailing text, so the rest of the sid is
    // checked to be digits only.
    EXPECT_EQ(sid.find_first_not_of("0123456789", prefix.size()), std::string::npos);
    // The user id travels as a JSON string but the version as an integer, which the quotes in the
    // expected texts pin down.
    EXPECT_EQ(dumpJson(json_object_get(value, "userId")), "\"" + std::to_string(userId) + "\"");
    EXPECT_EQ(dumpJson(json_object_get(value, "version")), "14");
    EXPECT_EQ(dumpJson(json_object_get(value, "hostname")), "\"" + config::webHost + "\"");
    json_decref(value);
  }

  EXPECT_NE(out.find("begin connecting " + emulator.host() + ":3080...\n"), std::string::npos);
  EXPECT_NE(out.find("tcp connection is established...\n"), std::string::npos);
  EXPECT_NE(out.find("connectRoute:sconnector.entryHandler.connect\n"), std::string::npos);
  EXPECT_NE(out.find("onAuthenticated...\nstatus: 0\n"), std::string::npos);
  EXPECT_NE(out.find("disconnected...\n"), std::string::npos);
  EXPECT_EQ(out.find(config::sessionId), std::string::npos) << "the session id is never printed";
}

// A login can fail by an unknown session, by an error code or by silence. In these cases the flag
// must stay false and the callable must not run, yet the transport must remain connected.
TEST_F(ServerConnectionTest, FailedAuthenticationSetsNothing) {
  struct Case {
    const char* name;
    std::string fault;
    std::string session;
  } cases[] = {
      {"unknown session", "", "not-a-session"},
      {"result code 3",
       "{\"on\":\"route\",\"route\":\"sconnector.entryHandler.connect\",\"action\":\"code\","
       "\"code\":3}",
       ""},
      {"no answer in time",
       "{\"on\":\"route\",\"route\":\"sconnector.entryHandler.connect\",\"action\":\"noAnswer\"}",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the emulator's log so that the wait for exactly one login body counts this case
    // alone.
    json_decref(emulator.control("DELETE", "/log"));
    if (!c.fault.empty()) fault(c.fault);
    // A case without its own session uses the emulator's valid one, so that only the fault can
    // make its login fail.
    config::sessionId = c.session.empty() ? emulator.info("sessionId") : c.session;
    ServerConnectionTimings timings = fastTimings();
    // One second keeps the case without an answer short. The default of 30 seconds would outlast
    // the sleep below.
    timings.requestTimeout = 1;
    ::testing::internal::CaptureStdout();
    connect(timings);
    ASSERT_TRUE(eventually([this] { return bodiesOf(kRouteConnect).size() == 1; }));
    // Covers the slowest case: the 1000 ms time-out plus a sweep interval of 100 ms ends before
    // 1500 ms. It also leaves time for a wrongly accepted login to show up.
    std::this_thread::sleep_for(1500ms);
    fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("onAuthenticated...\n"), std::string::npos) << out;
    EXPECT_FALSE(bAuthenticated.load());
    EXPECT_EQ(authenticatedRuns.load(), 0);
    EXPECT_EQ(connection->state(), PC_ST_CONNECTED) << "the connection stays up";
    // Done before the next round because the assignment in connect builds the new connection
    // before it destroys the old one, and two would briefly be open at once.
    connection.reset();
    // Removes the fault so that it can't affect the login of the next case.
    json_decref(emulator.control("DELETE", "/faults"));
  }
}

// Drives the routes one after another, waiting for an answer before the next request. That makes
// the order of the collected items predictable and lets later steps build on earlier ones.
TEST_F(ServerConnectionTest, RouteAdaptersDeliverToTheirCallers) {
  authenticated();
  ServerProxy proxy(connection.get());
  int64_t a = createFolder(proxy, "alpha");
  int64_t b = createFolder(proxy, "beta");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // The body is compared as text, so this also fixes that the parent id is sent as a string.
  EXPECT_EQ(bodiesOf(kRouteCreateDir)[0],
            "{\"dirName\":\"alpha\",\"destDir\":\"" + emulator.info("homeId") +
                "\",\"dontNotify\":true}");

  Waiter waiter;
  FileInfo item;
  item.fileId = a;
  item.fileName = "alpha renamed";
  proxy.rename(item, [&](int rc) { waiter.post("rename " + std::to_string(rc)); });
  ASSERT_TRUE(waiter.wait(1));
  // The same record is reused: move reads only fileId and parentId, so the name left from the
  // rename plays no part.
  item.parentId = b;
  proxy.move(item, [&](int rc) { waiter.post("move " + std::to_string(rc)); });
  ASSERT_TRUE(waiter.wait(2));
  std::string idText = std::to_string(a);
  json_t* file = emulator.control(
      "POST", "/files",
      "{\"parentId\":\"" + emulator.info("homeId") + "\",\"name\":\"f.txt\",\"content\":\"x\"}");
  std::string fileIdText = dumpJson(json_object_get(json_object_get(file, "item"), "fileId"));
  json_decref(file);
  // A missing value dumps to no characters and an empty JSON string to two quotes. Requiring more
  // than 2 rejects both, and keeps the substr below within range.
  ASSERT_GT(fileIdText.size(), 2u);
  // Strips the surrounding quotes, so a dumped "42" becomes the bare text 42.
  fileIdText = fileIdText.substr(1, fileIdText.size() - 2);
  json_t* lock = json_pack("{s:s}", "fileId", fileIdText.c_str());
  proxy.request(kRouteLockFile, lock, [&](json_t* r) { waiter.post("lock " + dumpJson(r)); });
  ASSERT_TRUE(waiter.wait(3));
  // The lock body can be sent a second time because a request reads its body without consuming it.
  // It is released once, after both.
  proxy.request(kRouteUnLockFile, lock, [&](json_t* r) { waiter.post("unlock " + dumpJson(r)); });
  ASSERT_TRUE(waiter.wait(4));
  json_decref(lock);
  json_t* times = json_pack("{s:[s]}", "fileIds", emulator.info("homeId").c_str());
  proxy.request(kRouteGetRedisFileModifyTime, times, [&](json_t* r) {
    // Only the code and the presence of the array are recorded, as the modification times
    // themselves differ from run to run.
    waiter.post("times " + dumpJson(json_object_get(r, "resultCode")) +
                (json_is_array(json_object_get(r, "mtimes")) ? " mtimes" : ""));
  });
  json_decref(times);
  ASSERT_TRUE(waiter.wait(5));
  // The "o" format hands the new empty array over to the listing, so releasing the listing frees
  // both.
  json_t* listing = json_pack("{s:s,s:s,s:o,s:s}", "sequence", "0", "folderId",
                              emulator.info("homeId").c_str(), "exIds", json_array(), "lastPath",
                              "/0/");
  // Goes straight to the connection, without the proxy. The body may be released before the answer
  // arrives.
  connection->request_fileHandler(kRouteGetAllTouchedItemsByFolder, listing, [&](json_t* r) {
    waiter.post("listing " + dumpJson(json_object_get(r, "resultCode")));
  });
  json_decref(listing);
  ASSERT_TRUE(waiter.wait(6));
  proxy.deleteByIds(item, [&](int rc) { waiter.post("delete " + std::to_string(rc)); });
  ASSERT_TRUE(waiter.wait(7));

  EXPECT_EQ(waiter.items(),
            (std::vector<std::string>{"rename 0", "move 0", "lock {\"resultCode\":0}",
                                      "unlock {\"resultCode\":0}", "times 0 mtimes", "listing 0",
                                      "delete 0"}));
  EXPECT_EQ(bodiesOf(kRouteRename)[0], "{\"fid\":\"" + idText + "\",\"newName\":\"alpha renamed\"}");
  EXPECT_EQ(bodiesOf(kRouteMove)[0],
            "{\"fid\":\"" + idText + "\",\"destDirId\":\"" + std::to_string(b) + "\"}");
  EXPECT_EQ(bodiesOf(kRouteDeleteByIds)[0], "{\"fidArr\":[\"" + idText + "\"]}");

  // Zero ids are dropped, so {0, 5, 0} goes out as the single string "5". This operation takes no
  // callback, so the test watches the emulator's log instead of waiting for an answer.
  const int64_t ids[] = {0, 5, 0};
  proxy.sendUploadsCompletedMessage(3, ids);
  ASSERT_TRUE(eventually([&] { return bodiesOf(kRouteUploadsCompleted).size() == 1; }));
  EXPECT_EQ(bodiesOf(kRouteUploadsCompleted)[0], "{\"fileIds\":[\"5\"]}");
}

// Checks that a server error reaches the caller unchanged in the result-only adapter, and that
// createDir still reports a record when the server refuses the folder.
TEST_F(ServerConnectionTest, FailedRoutesPassTheirCodes) {
  authenticated();
  ServerProxy proxy(connection.get());
  int64_t a = createFolder(proxy, "gamma");
  fault("{\"on\":\"route\",\"route\":\"netDrive.fileHandler.rename\",\"action\":\"code\",\"code\":12}");
  Waiter waiter;
  FileInfo item;
  item.fileId = a;
  item.fileName = "x";
  proxy.rename(item, [&](int rc) { waiter.post(std::to_string(rc)); });
  ASSERT_TRUE(waiter.wait(1));
  FileInfo missing;
  missing.fileName = "no parent";
  missing.parentId = 999999;
  proxy.createDir(missing, [&](int rc, int64_t id, const FileInfo& info) {
    waiter.post(std::to_string(rc != 0) + " " + std::to_string(id) + " " + info.fileName);
  });
  ASSERT_TRUE(waiter.wait(2));
  // The second item reads: the code is not 0 (printed as 1), the id stayed at -1, and the record
  // has an empty name, which leaves the trailing space.
  EXPECT_EQ(waiter.items(), (std::vector<std::string>{"12", "1 -1 "}));
}

// The answer is delayed by 2500 ms against a time-out of 1 second, so the callback gets the kit's
// time-out code, -2, first.
TEST_F(ServerConnectionTest, LateAnswerGivesTimeOutAndIsDropped) {
  ServerConnectionTimings timings = fastTimings();
  timings.requestTimeout = 1;
  connect(timings);
  ASSERT_TRUE(eventually([] { return bAuthenticated.load(); }));
  ServerProxy proxy(connection.get());
  fault("{\"on\":\"route\",\"route\":\"netDrive.fileHandler.rename\",\"action\":\"delay\",\"ms\":2500}");
  Waiter waiter;
  FileInfo item;
  item.fileId = 1;
  item.fileName = "late";
  proxy.rename(item, [&](int rc) { waiter.post(std::to_string(rc)); });
  ASSERT_TRUE(waiter.wait(1));
  // Starts after the time-out, at about 1 second, and so ends well past the late answer at 2.5
  // seconds. A list that still holds one item shows that the callback didn't run twice.
  std::this_thread::sleep_for(3000ms);
  EXPECT_EQ(waiter.items(), (std::vector<std::string>{"-2"}));
  EXPECT_TRUE(bAuthenticated.load());
}

// A request left pending when the connection closes must end with the kit's reset code, -11. The
// request time-out is 30 seconds here and Waiter gives up after 20, so a time-out can't be
// mistaken for the reset.
TEST_F(ServerConnectionTest, OutstandingRequestIsResetWhenTheConnectionDrops) {
  authenticated();
  ServerProxy proxy(connection.get());
  fault("{\"on\":\"route\",\"route\":\"netDrive.fileHandler.move\",\"action\":\"noAnswer\"}");
  Waiter waiter;
  FileInfo item;
  item.fileId = 1;
  item.parentId = 2;
  proxy.move(item, [&](int rc) { waiter.post(std::to_string(rc)); });
  // Waits until the emulator has logged the request. Closing earlier could drop the connection
  // before the request was sent.
  ASSERT_TRUE(eventually([&] { return bodiesOf(kRouteMove).size() == 1; }));
  json_decref(emulator.control("POST", "/connections/close", "{}"));
  ASSERT_TRUE(waiter.wait(1));
  EXPECT_EQ(waiter.items(), (std::vector<std::string>{"-11"}));
}

TEST_F(ServerConnectionTest, AfterAKickRequestsAreRefusedAtOnce) {
  authenticated();
  ServerProxy proxy(connection.get());
  ::testing::internal::CaptureStdout();
  json_decref(emulator.control("POST", "/connections/kick", "{}"));
  ASSERT_TRUE(eventually([] { return !bAuthenticated.load(); }));
  // The flag and the kit's state are waited for separately. Requests are made only once the client
  // is back in the initialised state, where they are refused at once.
  ASSERT_TRUE(eventually([this] { return connection->state() == PC_ST_INITED; }));
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("CLIENT IS KICKED: 1.\ndisconnected...\n"), std::string::npos) << out;

  // Refused requests call back on the calling thread before they return, so a plain vector without
  // a lock is enough here.
  std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> calls;
  FileInfo folder;
  folder.fileName = "f";
  proxy.createDir(folder, [&](int rc, int64_t id, const FileInfo& info) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    calls.push_back(std::to_string(rc) + " " + std::to_string(id) + " " +
                    std::to_string(info.fileId) + " " + std::to_string(info.syncId));
  });
  proxy.rename(folder, [&](int) { calls.push_back("rename"); });
  proxy.move(folder, [&](int) { calls.push_back("move"); });
  proxy.deleteByIds(folder, [&](int) { calls.push_back("delete"); });
  proxy.request(kRouteLockFile, nullptr, [&](json_t* r) { calls.push_back("lock " + dumpJson(r)); });
  // Five requests leave two entries. createDir reports -1 with an empty record, whose ids are -1,
  // and request passes on null, which dumps to nothing after "lock ". The three result-only
  // operations stay silent.
  EXPECT_EQ(calls, (std::vector<std::string>{"-1 -1 -1 -1", "lock "}));
  // One second is 20 delay units of 50 ms, enough for a reconnection to show if one had been
  // scheduled.
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(authenticatedRuns.load(), 1) << "no reconnection after a kick";
}

// Sends one onMessage push and one on another route, and expects a single printed line and no
// effect on the session.
TEST_F(ServerConnectionTest, PushOnMessageChangesNothing) {
  authenticated();
  ::testing::internal::CaptureStdout();
  json_decref(emulator.control("POST", "/connections/push",
                               "{\"route\":\"onMessage\",\"body\":{\"msgType\":\"change\"}}"));
  json_decref(emulator.control("POST", "/connections/push", "{\"route\":\"other\",\"body\":[1]}"));
  // An answer sent after the pushes arrives after them too.
  ServerProxy proxy(connection.get());
  Waiter waiter;
  json_t* times = json_pack("{s:[s]}", "fileIds", emulator.info("homeId").c_str());
  proxy.request(kRouteGetRedisFileModifyTime, times, [&](json_t*) { waiter.post("answer"); });
  json_decref(times);
  ASSERT_TRUE(waiter.wait(1));
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The second search starts one character after the first hit, so it finds only a further
  // occurrence, which the other route would have caused.
  size_t first = out.find("PUSH MESSAGE FROM THE SERVER SIDE...\n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("PUSH MESSAGE FROM THE SERVER SIDE...\n", first + 1), std::string::npos)
      << "only for onMessage";
  EXPECT_TRUE(bAuthenticated.load());
  EXPECT_EQ(authenticatedRuns.load(), 1);
  EXPECT_EQ(connection->state(), PC_ST_CONNECTED);
}

}  // namespace
}  // namespace tarvo
