// The connection: where the files go, transactions, closing, and two
// connections to one file.
#include "store/local_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "util/config.h"
#include "store/store_test_support.h"

namespace tarvo {
namespace {

class LocalDBTest : public ::testing::Test {
 protected:
  LocalDBTest() { config::dataDir = dir.path(); }
  ~LocalDBTest() override { config::resetConfig(); }
  TestDir dir;
};

TEST_F(LocalDBTest, FilesAreNamedInTheDataFolderWhichIsCreatedWhenMissing) {
  config::dataDir = dir / "data";
  EXPECT_EQ(LocalDB().path(), joinPath(dir / "data", "db.sqlite"));
  EXPECT_EQ(LocalDB(7, nullptr).path(), joinPath(dir / "data", "data7.sqlite"));
  config::dataDir = dir / "data" + kPathSep;  // no second separator
  EXPECT_EQ(LocalDB(12, nullptr).path(), joinPath(dir / "data", "data12.sqlite"));

  LocalDB main;
  main.open();
  PathStatus st;
  EXPECT_EQ(statPath(dir / "data/db.sqlite", &st), 0);
  EXPECT_TRUE(isRegularFile(st));
}

TEST_F(LocalDBTest, TransactionsAndCloseLogTheirLines) {
  LocalDB db(7, nullptr);
  std::string out = captureOutput([&db] {
    db.open();
    db.beginT();
    EXPECT_EQ(db.endT(), 0);
    db.close();
    db.close();  // closing a closed connection does nothing
  });
  const std::string head = "beginT succeed...\nendT succeed...\nDB-connection 0x";
  const std::string tail = " is closed successfully\n";
  EXPECT_EQ(out.rfind(head, 0), 0u) << out;
  EXPECT_EQ(out.find(tail), out.size() - tail.size()) << out;  // once: the second close is silent
  EXPECT_FALSE(db.isOpen());
  EXPECT_EQ(db.path(), "");
}

TEST_F(LocalDBTest, TryBeginTGoesOnWhenNoTransactionCanBegin) {
  RecordingOwner owner;
  LocalDB db(7, &owner);
  FileInfo item = makeItem(TYPE_FILE, "./R/a.txt", L_SYNCED, 55);
  std::string out = captureOutput([&] {
    db.openAndMigrate(true);
    EXPECT_TRUE(db.tryBeginT());
    db.insertFile(7, item);
    EXPECT_FALSE(db.tryBeginT()) << "one is open already";
    EXPECT_EQ(db.endT(), 0);
  });
  EXPECT_NE(out.find("beginT failed----1, going on without a transaction\n"), std::string::npos)
      << out;
  FileInfo stored;
  captureOutput([&] { EXPECT_TRUE(db.getFileByPath("./R/a.txt", -1, &stored)); });
}

// A full disk refuses single statements and lets the commit through: the
// work of the others would be kept and the refused one lost without a word.
// The page limit makes this file full the way a full disk would.
TEST_F(LocalDBTest, StatementRefusedInsideATransactionMakesTheCommitFail) {
  RecordingOwner owner;
  LocalDB db(7, &owner);
  captureOutput([&] { db.openAndMigrate(true); });
  DirectDB direct(db.path());
  const std::string longPath = "./R/" + std::string(200000, 'x');
  struct Case {
    const char* what;
    bool full;              // the file may not grow
    std::string renamedTo;  // the new path for ./R/a.txt
    int endT;               // what the commit gives
    const char* rows;       // what the file holds afterwards
  } cases[] = {
      {"refused for room: neither the insert nor the rename stays", true, longPath, SQLITE_FULL,
       "./R/kept.txt"},
      {"the same work with room again", false, "./R/b.txt", SQLITE_OK, "./R/b.txt ./R/kept.txt"},
      // The schema's refusal is the caller's to weigh, as without a
      // transaction: rolling back a whole scan for it would fail every scan.
      {"refused by the schema: the rest commits", false, "./R/kept.txt", SQLITE_OK,
       "./R/a.txt ./R/kept.txt"},
  };
  captureOutput([&] { db.insertFile(7, makeItem(TYPE_FILE, "./R/kept.txt", L_SYNCED, -1)); });
  for (const Case& c : cases) {
    direct.exec("delete from tarvo_files where path<>'./R/kept.txt'");
    sqlite3* raw = rawConnection(db);
    int pages = c.full ? std::stoi(direct.one("PRAGMA page_count")) : 1073741823;
    ASSERT_EQ(sqlite3_exec(raw, ("PRAGMA max_page_count=" + std::to_string(pages)).c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    int result = -1;
    std::string out = captureOutput([&] {
      db.beginT();
      db.insertFile(7, makeItem(TYPE_FILE, "./R/a.txt", L_SYNCED, -1));
      db.renamePath(7, "./R/a.txt", c.renamedTo);
      db.renamePath(7, "./R/a.txt", c.renamedTo);  // a second refusal: still one line
      result = db.endT();
    });
    EXPECT_EQ(result, c.endT) << c.what << "\n" << out;
    std::string held;
    for (const std::string& row : direct.rows("select path from tarvo_files order by path"))
      held += (held.empty() ? "" : " ") + row;
    EXPECT_EQ(held, c.rows) << c.what;
    const std::string line = "endT: rolled back, the database refused 2 statement(s), the first with 13";
    EXPECT_EQ(out.find(line) != std::string::npos, c.endT != SQLITE_OK) << c.what << "\n" << out;
    EXPECT_EQ(out.find("endT succeed...") != std::string::npos, c.endT == SQLITE_OK) << out;
    // The connection goes on: a later transaction commits as usual.
    captureOutput([&] {
      db.beginT();
      EXPECT_EQ(db.endT(), SQLITE_OK) << c.what;
    });
  }
}

TEST_F(LocalDBTest, FailuresEndTheProcessWithTheirCodes) {
  ASSERT_TRUE(writeTextFile(dir / "file", "not a folder"));
  struct Case {
    const char* what;
    std::function<void()> body;
    int code;
    const char* line;
  } cases[] = {
      {"begin inside a transaction",
       [] {
         LocalDB db(7, nullptr);
         db.open();
         db.beginT();
         db.beginT();
       },
       3, "beginT failed----1\n"},
      {"commit without a transaction",
       [] {
         LocalDB db(7, nullptr);
         db.open();
         (void)db.endT();
       },
       4, nullptr},
      {"the data folder is a file",
       [this] {
         config::dataDir = dir / "file";
         LocalDB(7, nullptr).open();
       },
       5, nullptr},
      {"reopening after close, which forgets the path",
       [] {
         LocalDB db(7, nullptr);
         db.open();
         db.close();
         db.open();
       },
       5, nullptr},
  };
  for (Case& c : cases) {
    ChildResult child = runChild(c.body);
    EXPECT_EQ(child.code, c.code) << c.what << "\n" << child.output;
    if (c.line) {
      EXPECT_NE(child.output.find(c.line), std::string::npos) << child.output;
    }
  }
}

// A database file that is not sound is moved aside, bytes untouched, and a
// working one takes its place; a sound file is opened as it is.
TEST_F(LocalDBTest, DamagedFileIsMovedAsideAndRebuilt) {
  RecordingOwner owner;
  const std::string file = dir / "data7.sqlite";
  std::string sound;
  {
    LocalDB db(7, &owner);
    captureOutput([&] {
      EXPECT_EQ(db.openOrRebuild(), "");
      db.insertFile(7, makeItem(TYPE_FILE, "./R/kept.txt", L_SYNCED, 55));
    });
  }
  FILE* in = fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char buffer[8192];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) sound.append(buffer, n);
  fclose(in);
  ASSERT_GT(sound.size(), 4096u);

  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"not a database", "this is not a database file, it never was"},
      {"cut short", sound.substr(0, 100)},
      {"pages overwritten", sound.substr(0, 4096) + std::string(sound.size() - 4096, '\x5a')},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writeTextFile(file, c.content));
    ASSERT_TRUE(writeTextFile(file + "-journal", "left over"));
    LocalDB db(7, &owner);
    std::string aside;
    std::string out = captureOutput([&] { aside = db.openOrRebuild(); });
    ASSERT_NE(aside, "") << c.what;
    EXPECT_EQ(aside.rfind(file + ".damaged-", 0), 0u) << aside;
    EXPECT_NE(out.find("is damaged: moved aside to " + aside), std::string::npos) << out;
    EXPECT_EQ(fileSize64(aside), static_cast<int64_t>(c.content.size())) << c.what;
    PathStatus st;
    EXPECT_NE(statPath(file + "-journal", &st), 0) << "no old journal beside the fresh file";
    FileInfo found;
    captureOutput([&] {
      db.insertFile(7, makeItem(TYPE_FILE, "./R/new.txt", L_SYNCED, 56));
      EXPECT_TRUE(db.getFileByPath("./R/new.txt", -1, &found)) << c.what;
      EXPECT_FALSE(db.getFileByPath("./R/kept.txt", -1, &found));
    });
    db.close();
    remove(aside.c_str());
    remove((aside + "-journal").c_str());
  }
}

TEST_F(LocalDBTest, ExclusiveTransactionHoldsOffTheOtherConnectionUntilCommit) {
  RecordingOwner owner;
  LocalDB first(7, &owner), second(7, &owner);
  captureOutput([&] {
    first.openAndMigrate(true);
    second.open();
  });
  FileInfo item = makeItem(TYPE_FILE, "./R/a.txt", L_SYNCED, 55);
  std::atomic<bool> committed{false};
  std::atomic<bool> wroteBeforeCommit{false};
  std::thread writer;
  captureOutput([&] {
    first.beginT();
    first.insertFile(7, item);
    // The second connection's write must wait for the lock; it can only find
    // the row once the first has committed.
    writer = std::thread([&] {
      int rc = second.setStatusByFileId(7, 55, L_LOCAL_MODIFIED);
      wroteBeforeCommit = !committed && rc == 0;
      EXPECT_EQ(rc, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    committed = true;
    EXPECT_EQ(first.endT(), 0);
    writer.join();
  });
  EXPECT_FALSE(wroteBeforeCommit);
  FileInfo stored;
  captureOutput([&] { first.getFileByPath("./R/a.txt", -1, &stored); });
  EXPECT_EQ(stored.l_status, L_LOCAL_MODIFIED);
}

}  // namespace
}  // namespace tarvo
