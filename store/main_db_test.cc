// The host's main database: settings, sync folders and the user, in a real
// db.sqlite made the way the host makes it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "util/config.h"
#include "store/local_db.h"
#include "store/settings.h"
#include "store/store_test_support.h"
#include "util/name_rules.h"

namespace tarvo {
namespace {

using Texts = std::vector<std::string>;

class MainDBTest : public ::testing::Test {
 protected:
  MainDBTest() {
    config::dataDir = dir.path();
    config::account = 1001;
    config::enterpriseId = 3;
    resetSettings();
    host.exec("CREATE TABLE settings(key varchar(50), value varchar(200))");
    host.exec(
        "CREATE TABLE syncFolders(id integer PRIMARY KEY AUTOINCREMENT, localPath text, "
        "fileInfo text, exludeIds text, status integer, firstSyncTime integer, createTime "
        "integer, syncType integer, account varchar(20), enterpriseId integer, fileId "
        "integer, name text, lastSyncTime integer, lastParseTime integer)");
    host.exec("CREATE TABLE user(id integer)");
    db = std::make_unique<LocalDB>();
    db->open();
  }
  ~MainDBTest() override {
    resetSettings();
    config::resetConfig();
  }
  void setting(const std::string& key, const std::string& value) {
    host.exec("insert into settings values(" + DirectDB::quote(key) + ", " +
              DirectDB::quote(value) + ")");
  }
  std::string load() {
    return captureOutput([this] { db->loadSettings(); });
  }

  TestDir dir;
  DirectDB host{dir / "db.sqlite"};
  std::unique_ptr<LocalDB> db;  // the main database's connection
};

TEST(ExtRuledOut, TextIsCutAtSemicolonsAndTrimmed) {
  struct Case {
    const char* text;
    Texts extra;  // after tmp, swp, lock
  } cases[] = {
      {"", {}},
      {" doc ; ;xls;", {"doc", "", "xls"}},  // a piece of blanks only stays, empty
      {"psd\n;ai\t", {"psd", "ai"}},
      {"a;;b", {"a", "b"}},
      {"\t\n", {}},
      {"  mp4", {"mp4"}},
      {"x y", {"x y"}},
      {"r\rv", {"r\rv"}},  // only line feeds and tabs are removed
  };
  for (const Case& c : cases) {
    Texts expected = {"tmp", "swp", "lock"};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(parseExtRuledOut(c.text), expected) << c.text;
  }
}

TEST_F(MainDBTest, LoadSettingsReadsTheTable) {
  setting("syncTimeInterval", "1.5");
  setting("replaceStrategy", "2");
  setting("localDeleteStrategy", "1");  // deletions are always handled one way
  setting("remoteDeleteStrategy", "1");
  setting("extRuledOut", " psd ;ai");
  setting("deleteGuardCount", "0");  // the guard off
  setting("deleteGuardShare", "40");
  std::string log = load();
  Settings s = currentSettings();
  EXPECT_FLOAT_EQ(s.syncTimeInterval, 1.5f);
  EXPECT_EQ(s.replaceStrategy, 2);
  EXPECT_EQ(s.localDeleteStrategy, 0);
  EXPECT_EQ(s.remoteDeleteStrategy, 0);
  EXPECT_EQ(s.extRuledOut, (Texts{"tmp", "swp", "lock", "psd", "ai"}));
  EXPECT_EQ(s.deleteGuardCount, 0);
  EXPECT_EQ(s.deleteGuardShare, 40);
  EXPECT_EQ(s.deleteGuardMax, 2000);  // not in the table: the default
  EXPECT_EQ(log,
            "--2--0--0--1.500000--\nextRuledOut:tmp\nextRuledOut:swp\nextRuledOut:lock\n"
            "extRuledOut:psd\nextRuledOut:ai\n");
  EXPECT_TRUE(isRuledOut("drawing.psd", currentSettings().extRuledOut));
}

TEST_F(MainDBTest, MissingKeysKeepEarlierValues) {
  load();
  EXPECT_FLOAT_EQ(currentSettings().syncTimeInterval, -1.0f);  // never set
  EXPECT_EQ(currentSettings().replaceStrategy, -1);

  setting("syncTimeInterval", "10");
  setting("syncTimeInterval", "0");  // the last row wins
  setting("replaceStrategy", "1x");
  setting("extRuledOut", "doc");
  load();
  EXPECT_FLOAT_EQ(currentSettings().syncTimeInterval, 0.0f);
  EXPECT_EQ(currentSettings().replaceStrategy, 1);

  host.exec("delete from settings where key != 'replaceStrategy'");
  host.exec("update settings set value=NULL");  // a null reads as 0
  load();
  Settings s = currentSettings();
  EXPECT_FLOAT_EQ(s.syncTimeInterval, 0.0f);
  EXPECT_EQ(s.replaceStrategy, 0);
  EXPECT_EQ(s.extRuledOut, (Texts{"tmp", "swp", "lock"}));  // rebuilt every time
}

TEST_F(MainDBTest, SettingQueriesThatFailEndTheProcess) {
  // A settings view whose value overflows for one key at a time.
  struct Case {
    const char* key;
    int code;
  } cases[] = {{"syncTimeInterval", 45},     {"replaceStrategy", 46}, {"localDeleteStrategy", 47},
               {"remoteDeleteStrategy", 48}, {"extRuledOut", 49},     {"sessionId", 49}};
  host.exec("DROP TABLE settings");
  host.exec("CREATE TABLE broken(key)");
  for (const Case& c : cases) {
    host.exec("DROP VIEW IF EXISTS settings");
    host.exec(std::string("CREATE VIEW settings AS SELECT key, CASE WHEN key='") + c.key +
              "' THEN abs(-9223372036854775807 - 1) ELSE '1' END AS value FROM broken");
    host.exec("delete from broken");
    host.exec(std::string("insert into broken values('") + c.key + "')");
    ChildResult child = runChild([this, &c] {
      if (std::string(c.key) == "sessionId")
        db->getSessionId();
      else
        db->loadSettings();
    });
    EXPECT_EQ(child.code, c.code) << c.key << "\n" << child.output;
  }
}

TEST_F(MainDBTest, SessionAndUser) {
  EXPECT_EQ(db->getSessionId(), "");
  EXPECT_EQ(db->getUserId(), 0);  // an empty user table
  setting("sessionId", "s-1");
  setting("sessionId", "s-2");
  host.exec("insert into user values(77)");
  host.exec("insert into user values(9007199254740993)");
  EXPECT_EQ(db->getSessionId(), "s-2");
  EXPECT_EQ(db->getUserId(), 9007199254740993);
}

TEST_F(MainDBTest, SyncFoldersOfTheAccountThatAreActive) {
  const char* root = "{\"fileId\": \"12\", \"fileName\": \"Root\", \"type\": 2, \"actions\": 1}";
  struct Row {
    const char* exludeIds;  // nullptr: NULL
    const char* status;     // nullptr: NULL
    const char* account;
    int enterprise;
    int fileId;
  } rows[] = {
      {"5,7", "0", "1001", 3, 12},
      {"5,\"7\",x", "", "1001", 3, 12},     // not JSON: no ids; an empty status is active
      {"5,\"7\"", nullptr, "1001", 3, 12},  // a string element gives 0
      {nullptr, "1", "1001", 3, 12},        // inactive: logged, not delivered
      {"", "0", "1002", 3, 12},             // another account
      {"", "0", "1001", 4, 12},             // another enterprise
      {"", "0", "1001", 3, 0},              // no cloud folder yet
  };
  int n = 0;
  for (const Row& r : rows) {
    n++;
    auto text = [](const char* t) { return t ? DirectDB::quote(t) : std::string("NULL"); };
    host.exec(
        "insert into syncFolders(localPath, fileInfo, exludeIds, status, firstSyncTime, "
        "createTime, syncType, account, enterpriseId, fileId) values(" +
        DirectDB::quote("/home/u/F" + std::to_string(n)) + ", " +
        DirectDB::quote(n == 2 ? "not json" : root) + ", " + text(r.exludeIds) + ", " +
        text(r.status) + ", " + std::to_string(100 + n) + ", " + std::to_string(200 + n) + ", " +
        std::to_string(n % 5) + ", " + DirectDB::quote(r.account) + ", " +
        std::to_string(r.enterprise) + ", " + std::to_string(r.fileId) + ")");
  }
  std::vector<SyncFolder> got;
  std::string log =
      captureOutput([&] { db->getSyncFolders([&](const SyncFolder& f) { got.push_back(f); }); });
  EXPECT_EQ(log.find("firstSeq:101, createTime:201\n") != std::string::npos, true) << log;
  EXPECT_NE(log.find("firstSeq:104, createTime:204\n"), std::string::npos) << log;  // inactive
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, 1);
  EXPECT_EQ(got[0].localPath, "/home/u/F1");
  EXPECT_EQ(got[0].excludeIds, (std::vector<int64_t>{5, 7}));
  EXPECT_EQ(got[0].rootInfo.fileId, 12);
  EXPECT_EQ(got[0].rootInfo.fileName, "Root");
  EXPECT_EQ(got[0].firstSyncTime, 101);
  EXPECT_EQ(got[0].createTime, 201);
  EXPECT_EQ(got[0].syncType, 1);
  EXPECT_EQ(got[1].excludeIds, std::vector<int64_t>{});
  EXPECT_EQ(got[1].rootInfo.fileId, -1);  // fileInfo that is not JSON: the empty record
  EXPECT_EQ(got[2].excludeIds, (std::vector<int64_t>{5, 0}));

  got.clear();
  captureOutput([&] {
    db->getSyncFolderById(6, [&](const SyncFolder& f) { got.push_back(f); });  // any account
    db->getSyncFolderById(4, [&](const SyncFolder& f) { got.push_back(f); });  // inactive
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].localPath, "/home/u/F6");
}

TEST_F(MainDBTest, SyncFolderUpdatesAndTimes) {
  host.exec(
      "insert into syncFolders(id, localPath, account, enterpriseId, fileId) "
      "values(4, '/home/u/F', '1001', 3, 0)");
  EXPECT_EQ(db->getLastSyncTime(4), 0);
  EXPECT_EQ(db->getLastParseTime(9), 0);  // no row

  FileInfo root;
  root.fileId = 55;
  root.fileName = "Bob's \"Drive\"";
  root.type = TYPE_FOLDER;
  root.actions = 0x625;
  root.ctime = 1700000000000;
  db->updateSyncFolder(4, 55, root, true);
  EXPECT_EQ(host.one("select fileId, name, lastSyncTime from syncFolders where id=4"),
            "55|Bob's \"Drive\"|1700000000000");
  FileInfo back = fileInfoFromJsonText(host.one("select fileInfo from syncFolders where id=4"));
  EXPECT_EQ(back.fileId, 55);
  EXPECT_EQ(back.fileName, root.fileName);
  EXPECT_EQ(back.actions, 0x625);

  root.ctime = 5;
  db->updateSyncFolder(4, 56, root, false);  // the time stays
  EXPECT_EQ(host.one("select fileId, lastSyncTime from syncFolders where id=4"),
            "56|1700000000000");

  db->setLastSyncTime(4, 111);
  db->setFirstSyncTime(4, 222);
  db->setLastParseTime(4, 333);
  EXPECT_EQ(db->getLastSyncTime(4), 111);
  EXPECT_EQ(db->getLastParseTime(4), 333);
  EXPECT_EQ(host.one("select firstSyncTime from syncFolders where id=4"), "222");
}

TEST_F(MainDBTest, SettingsReloadWhileOtherThreadsReadThem) {
  setting("extRuledOut", "doc;xls");
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; i++) {
    readers.emplace_back([&done] {
      while (!done) {
        Settings s = currentSettings();
        // Always a whole record: the base list, with or without the two.
        EXPECT_TRUE(s.extRuledOut.size() == 0 || s.extRuledOut.size() == 5);
        isRuledOut("a.txt", currentSettings().extRuledOut);
      }
    });
  }
  captureOutput([&] {
    for (int i = 0; i < 50; i++) db->loadSettings();
  });
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(currentSettings().extRuledOut.size(), 5u);
}

}  // namespace
}  // namespace tarvo
