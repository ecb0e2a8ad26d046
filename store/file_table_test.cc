// Lookups, lists and updates of tarvo_files and failed_files on a real
// database file, with the progress updates they pass to the owner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "store/local_db.h"
#include "store/settings.h"
#include "store/store_test_support.h"

namespace tarvo {
namespace {

using Paths = std::vector<std::string>;

// The tests act through db, a LocalDB, and check the stored rows through DirectDB on the same
// file, so a mistake in LocalDB's own readers cannot hide one in its writers. The calls LocalDB
// makes on its owner are compared as texts in owner.calls.
class FileTableTest : public StoreTest {
 protected:
  // The number in the file name is the one the LocalDB is built with: the databases built with 9
  // further down use data9.sqlite.
  std::string file() { return dir / "data7.sqlite"; }
  // Stores the records quietly and forgets the progress they caused.
  void store(const std::vector<FileInfo>& records, int32_t syncId = kSync) {
    // Records are stored in the order given, so in a fresh database the first has id 1, the second
    // id 2 and so on. Many tests below rely on these ids.
    captureOutput([&] {
      for (const FileInfo& r : records) db->insertFile(syncId, r);
    });
    // Clearing here means a later check of owner.calls sees just what the operation under test
    // caused.
    owner.calls.clear();
  }
  // Runs one of the list methods and keeps the paths in the order the callback gets them.
  // Comparing the result therefore checks the order too, unless the test sorts it first.
  Paths collect(const std::function<void(const FileInfoFn&)>& list) {
    Paths paths;
    captureOutput([&] { list([&paths](const FileInfo& r) { paths.push_back(r.path); }); });
    return paths;
  }
  // The name is put into the statement as it is, so it may be an SQL expression: several columns
  // joined with || come back as one text to compare. The path is quoted, so names with quotes
  // work.
  std::string column(const std::string& name, const std::string& path) {
    return DirectDB(file()).one("select " + name +
                                " from tarvo_files where path=" + DirectDB::quote(path));
  }
};

// getFileByPath fills its record by column position and getLiveFileByFileId by column name, so one
// stored row checks both readers. Neighbouring ids get different values, 11 to 15, so that a
// shifted index or a swapped name shows up.
TEST_F(FileTableTest, StoredRecordReadsBackAlikeByPositionAndByName) {
  // The name holds both kinds of quote, which a statement built by plain joining would not
  // survive.
  FileInfo item = makeItem(TYPE_FILE, "./R/it's \"quoted\".txt", L_TO_DOWNLOAD, 31, 4096);
  item.fileType = 4;
  item.currentVersion = 2;
  item.latestVersion = 3;
  item.ownerId = 11;
  item.creatorId = 12;
  item.parentId = 13;
  item.r_status = R_LIVE;
  item.fileSize = 5000;
  item.mTime = 1700000000;
  item.mark = 0;
  item.batchId = 14;
  item.lockUser = 15;
  item.lockUserName = "O'Brien";
  item.setDigest("ignored: the insert stores no digest");
  std::string out = captureOutput([&] { db->insertFile(kSync, item); });
  // The sizes differ on purpose: the log line shows fileSize, 5000, while the progress in the next
  // check counts currentVersionSize, 4096.
  EXPECT_EQ(out, "**********************fileId:31 -- fileSize:5000*****************\n");
  EXPECT_EQ(owner.calls, Paths{"addDownload(7,4096)"});

  FileInfo byPosition, byName;
  captureOutput([&] {
    ASSERT_TRUE(db->getFileByPath(item.path, -1, &byPosition));
    ASSERT_TRUE(db->getLiveFileByFileId(kSync, 31, &byName));
  });
  EXPECT_EQ(byPosition.id, 1);
  EXPECT_EQ(byPosition.syncId, kSync);
  EXPECT_EQ(byName.syncId, -1);  // not read by name
  // The same expectations run on both records, so the two readers cannot drift apart unnoticed.
  for (const FileInfo* r : {&byPosition, &byName}) {
    EXPECT_EQ(r->id, 1);
    EXPECT_EQ(r->fileId, 31);
    EXPECT_EQ(r->type, TYPE_FILE);
    EXPECT_EQ(r->fileType, 4);
    EXPECT_EQ(r->currentVersion, 2);
    EXPECT_EQ(r->currentVersionSize, 4096);
    EXPECT_EQ(r->latestVersion, 3);
    EXPECT_EQ(r->ownerId, 11);
    EXPECT_EQ(r->creatorId, 12);
    EXPECT_EQ(r->fileName, "it's \"quoted\".txt");
    EXPECT_EQ(r->l_status, L_TO_DOWNLOAD);
    EXPECT_EQ(r->r_status, R_LIVE);
    EXPECT_EQ(r->parentId, 13);
    EXPECT_EQ(r->path, item.path);
    EXPECT_EQ(r->actions, 0x1ff);
    EXPECT_EQ(r->fileSize, 5000);
    EXPECT_EQ(r->mTime, 1700000000);
    EXPECT_EQ(r->mark, 0);
    EXPECT_STREQ(r->digest, "");
    EXPECT_EQ(r->batchId, 14);
    EXPECT_EQ(r->lockUser, 15);
    EXPECT_EQ(r->lockUserName, "O'Brien");
  }
}

// The scan takes a new record's id from the insert instead of reading the
// row back: it must be the stored row's, also after the newest row went
// (AUTOINCREMENT never gives an id twice).
TEST_F(FileTableTest, InsertReturnsTheIdOfTheStoredRow) {
  std::vector<int64_t> ids;
  captureOutput([&] {
    for (const char* path : {"./R/a", "./R/b", "./R/c"})
      ids.push_back(db->insertFile(kSync, makeItem(TYPE_FILE, path, L_TO_CREATE)));
  });
  // This removes the row with the highest id, 3. A plain rowid table would give 3 to the next
  // insert, because it takes the largest id plus one; the expected 4 shows that the number is not
  // used again.
  DirectDB(file()).exec("delete from tarvo_files where path='./R/c';");
  captureOutput([&] { ids.push_back(db->insertFile(kSync, makeItem(TYPE_FILE, "./R/d", L_TO_CREATE))); });
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4}));
  // Compares the returned ids with the stored ones. ./R/c is left out because its row is gone.
  for (const auto& [path, id] : {std::pair<const char*, int64_t>{"./R/a", 1}, {"./R/b", 2}, {"./R/d", 4}})
    EXPECT_EQ(column("id", path), std::to_string(id)) << path;
}

// The insert itself reports new work to the owner, depending on type and state. A file to download
// or to create adds its size, a folder to create is counted without one, and the other
// combinations listed here report nothing.
TEST_F(FileTableTest, InsertCountsWhatIsLeftToDo) {
  struct Case {
    int type;
    int l_status;
    // The expected calls as text: 7 is the sync folder and 100 the size given to makeItem.
    std::vector<std::string> calls;
  } cases[] = {
      {TYPE_FILE, L_TO_DOWNLOAD, {"addDownload(7,100)"}},
      {TYPE_FILE, L_TO_CREATE, {"addUpload(7,100)"}},
      {TYPE_FOLDER, L_TO_CREATE, {"countFolderToCreate(7)"}},
      {TYPE_FOLDER, L_TO_DOWNLOAD, {}},
      {TYPE_FILE, L_SYNCED, {}},
      {TYPE_FILE, L_LOCAL_MODIFIED, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    owner.calls.clear();
    captureOutput([&] {
      // The running number gives each record its own path, so the inserts cannot collide with one
      // another.
      db->insertFile(kSync, makeItem(c.type, "./R/" + std::to_string(n++), c.l_status, -1, 100));
    });
    EXPECT_EQ(owner.calls, c.calls) << c.type << "/" << c.l_status;
  }
}

// Checks which rows each lookup may see and which one it takes when several match. The three
// records get ids 1, 2 and 3 in the order they are stored.
TEST_F(FileTableTest, SingleRowLookups) {
  FileInfo a = makeItem(TYPE_FILE, "./R/a", L_SYNCED, 21);
  a.parentId = 5;
  FileInfo twin = a;  // same path, live, another state
  // The different state is what lets the twin be stored at all: inserting an identical record
  // twice breaks the unique constraint and ends the process, as a later test shows.
  twin.l_status = L_LOCAL_MODIFIED;
  FileInfo removed = makeItem(TYPE_FILE, "./R/gone", L_SYNCED, 22);
  removed.r_status = R_REMOVED;
  store({a, twin, removed});

  FileInfo out;
  // A parent of -1 means that the parent is not compared: the row is found although its parentId
  // is 5. Below, 5 still matches and 6 does not.
  std::string log = captureOutput([&] { EXPECT_TRUE(db->getFileByPath("./R/a", -1, &out)); });
  EXPECT_EQ(out.id, 1);  // the first row wins
  // The 100 is SQLITE_ROW, the result of stepping once more after the first row. The lookup logs
  // the second match but still succeeds with the first.
  EXPECT_EQ(log, "0: two many result:100\n");

  captureOutput([&] {
    EXPECT_TRUE(db->getFileByPath("./R/a", 5, &out));
    EXPECT_FALSE(db->getFileByPath("./R/a", 6, &out));
    EXPECT_EQ(out.id, -1);  // a failed lookup leaves the empty record
    EXPECT_FALSE(db->getFileByPath("./R/gone", -1, &out));
    EXPECT_FALSE(db->getFileById(3, &out));  // removed in the cloud
    EXPECT_TRUE(db->getFileById(2, &out));
    EXPECT_EQ(out.l_status, L_LOCAL_MODIFIED);
    // Both twins have this path, so the state in the passed record has to pick row 2 over row 1.
    EXPECT_TRUE(db->getFileByPathAndState(twin, &out));
    EXPECT_EQ(out.id, 2);
    // The looked-up record may be the one the path is taken from.
    FileInfo same = twin;
    // Input and output are the same object here. The method has to be done with the path before it
    // resets the output, or it would search for an empty path.
    EXPECT_TRUE(db->getFileByPathAndState(same, &same));
    EXPECT_EQ(same.id, 2);
    // File 22 is removed in the cloud, so the live lookup misses it, while getFileByFileId below
    // finds the same row.
    EXPECT_FALSE(db->getLiveFileByFileId(kSync, 22, &out));
  });
  log = captureOutput([&] { EXPECT_TRUE(db->getFileByFileId(kSync, 22, &out)); });
  EXPECT_EQ(out.path, "./R/gone");  // any r_status
  EXPECT_EQ(log, "0:--------------\n1:--------------\n");
  // Both twins have file id 21. Unlike the lookup by path, which stops at the first row, this one
  // ends with the values of the last.
  captureOutput([&] { EXPECT_TRUE(db->getLiveFileByFileId(kSync, 21, &out)); });
  EXPECT_EQ(out.id, 2);  // read by name: the last row wins

  Paths states;
  captureOutput([&] {
    db->getFilesByPath(kSync, "./R/a", [&](const FileInfo& r) {
      // A syncId of 7 rather than -1 shows that this list reads its rows by position.
      states.push_back(std::to_string(r.syncId) + ":" + std::to_string(r.l_status));
    });
  });
  EXPECT_EQ(states, (Paths{"7:0", "7:8"}));
}

// The rows cover the states the lists and counts select on, and the sizes 10, 20, 30 and 40 make a
// sum tell which rows went into it. The removed row adds 1000 and the other sync folder 5000, so
// counting either by mistake would be plain.
TEST_F(FileTableTest, ListsCountsAndSums) {
  FileInfo gone = makeItem(TYPE_FILE, "./R/gone", L_TO_DOWNLOAD, 10, 1000);
  gone.r_status = R_REMOVED;
  store({makeItem(TYPE_FOLDER, "./R", L_SYNCED, 1),
         makeItem(TYPE_FOLDER, "./R/d1", L_TO_DOWNLOAD, 2),
         makeItem(TYPE_FILE, "./R/f1", L_TO_DOWNLOAD, 3, 10),
         makeItem(TYPE_FILE, "./R/f2", L_REPLACE_PENDING, 4, 20),
         makeItem(TYPE_FILE, "./R/u1", L_TO_CREATE, -1, 30),
         makeItem(TYPE_FILE, "./R/u2", L_LOCAL_MODIFIED, 5, 40),
         makeItem(TYPE_FOLDER, "./R/n1", L_TO_CREATE, -1),
         makeItem(TYPE_FILE, "./R/del", L_LOCAL_DELETED, 6),
         makeItem(TYPE_FILE, "./R/ren", L_LOCAL_RENAMED, 7), gone});
  store({makeItem(TYPE_FILE, "./O/f", L_TO_DOWNLOAD, 8, 5000)}, 8);  // another sync folder

  // ./R is a folder too but already synced, so it is not listed.
  EXPECT_EQ(collect([&](const FileInfoFn& f) { db->listFoldersToFetch(kSync, f); }),
            Paths{"./R/d1"});
  // A file waiting to be replaced is listed here, yet countFilesToFetch and sumFilesToFetch below
  // leave it out: they expect 1 and 10, which is ./R/f1 alone.
  EXPECT_EQ(collect([&](const FileInfoFn& f) { db->listFilesToFetch(kSync, f); }),
            (Paths{"./R/f1", "./R/f2"}));
  // ./R/u1 was stored before ./R/n1, so the expected order is not the order of insertion.
  EXPECT_EQ(collect([&](const FileInfoFn& f) { db->listItemsToCreate(kSync, f); }),
            (Paths{"./R/n1", "./R/u1"}));
  // Of this sync folder's rows just the synced ./R is missing. The row removed in the cloud is
  // included, because its l_status still says there is something to do.
  Paths changed = collect([&](const FileInfoFn& f) { db->listChangedFiles(kSync, f); });
  std::sort(changed.begin(), changed.end());  // in no particular order
  EXPECT_EQ(changed, (Paths{"./R/d1", "./R/del", "./R/f1", "./R/f2", "./R/gone", "./R/n1",
                            "./R/ren", "./R/u1", "./R/u2"}));
  std::string log = captureOutput([&] {
    EXPECT_EQ(db->countFilesToFetch(kSync), 1);
    EXPECT_EQ(db->sumFilesToFetch(kSync), 10);
    // Uploads are new and modified files together: ./R/u1 with 30 and ./R/u2 with 40 give a count
    // of 2 and a sum of 70. The folder ./R/n1 is counted on its own.
    EXPECT_EQ(db->countFilesToUpload(kSync), 2);
    EXPECT_EQ(db->sumFilesToUpload(kSync), 70);
    EXPECT_EQ(db->countFoldersToCreate(kSync), 1);
    EXPECT_EQ(db->countPendingDeletes(kSync), 1);
    EXPECT_EQ(db->countPendingRenames(kSync), 1);
    // No row has syncId 9. A plain SQL sum over no rows is NULL, which COALESCE turns into 0.
    EXPECT_EQ(db->sumFilesToFetch(9), 0);  // COALESCE: no rows sum to 0
  });
  // States 3 and 8 are the new and the modified files, type 1 is a file and r_status 0 a live row,
  // which is how the 70 above comes about.
  EXPECT_NE(log.find("selectSQL:select COALESCE(sum(currentVersionSize),0) from tarvo_files "
                     "where syncId=7 and l_status in (3,8) and type=1 and r_status=0\n"),
            std::string::npos);

  // Lists read by name leave syncId unset.
  captureOutput(
      [&] { db->listFoldersToFetch(kSync, [](const FileInfo& r) { EXPECT_EQ(r.syncId, -1); }); });
}

TEST_F(FileTableTest, UnmarkedFilesAreTheRowsTheScanDidNotMeet) {
  // ids 1-3 in this folder, in an order other than their paths'; 4 in another.
  store({makeItem(TYPE_FOLDER, "./R", L_SYNCED, 1), makeItem(TYPE_FILE, "./R/b", L_SYNCED, 2),
         makeItem(TYPE_FILE, "./R/a", L_LOCAL_DELETED, 3)});
  store({makeItem(TYPE_FILE, "./O/x", L_SYNCED, 4)}, 8);
  // Fewer rows met than not and the other way round, ids of other folders
  // and of no row: always this folder's rows not met, in path order.
  const struct {
    // The ids follow the order of storing: ./R is 1, ./R/b is 2 and ./R/a is 3. So {2} takes out
    // ./R/b and leaves ./R and ./R/a.
    std::set<int64_t> met;
    // The state plays no part: ./R/a is deleted locally and is still listed whenever 3 is not
    // among the ids met.
    Paths unmarked;
  } cases[] = {
      {{}, {"./R", "./R/a", "./R/b"}},
      {{2}, {"./R", "./R/a"}},
      {{1, 2}, {"./R/a"}},
      {{1, 4, 99}, {"./R/a", "./R/b"}},
      {{1, 2, 3}, {}},
      {{1, 2, 3, 4, 99}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect([&](const FileInfoFn& f) { db->getUnmarkedFiles(kSync, c.met, f); }),
              c.unmarked)
        << ::testing::PrintToString(c.met);
  }
  std::string log =
      captureOutput([&] { db->getUnmarkedFiles(kSync, {3}, [](const FileInfo&) {}); });
  // rfind from position 0 tests whether the log starts with this text. What follows the comma is
  // not compared.
  EXPECT_EQ(log.rfind("getUnmarkedFiles finished, ", 0), 0u) << log;
}

// The update writes the new version and also decides the row's next state: normally to be
// downloaded, but a file that may not be downloaded keeps that state and one with an excluded
// extension is marked as excluded.
TEST_F(FileTableTest, UpdateFileVersionRecordsTheNewCloudVersion) {
  Settings settings;
  // This rule is what makes ./R/c.tmp an excluded file in the last case.
  settings.extRuledOut = {"tmp"};
  storeSettings(settings);
  struct Case {
    const char* path;
    // The state carried by the passed record. The stored row starts as L_SYNCED in each case, so
    // the refusal in the second case can come only from the record.
    int l_status;
    int expected;
  } cases[] = {
      {"./R/a.txt", L_SYNCED, L_TO_DOWNLOAD},
      {"./R/b.txt", L_NOT_PERMITTED, L_NOT_PERMITTED},
      {"./R/c.tmp", L_SYNCED, L_EXCLUDED_DOWN},  // still counted as a download
  };
  for (const Case& c : cases) {
    store({makeItem(TYPE_FILE, c.path, L_SYNCED, 9)});
    FileInfo update = makeItem(TYPE_FILE, c.path, c.l_status, 9, 777);
    // The row is found by its id, which a record from makeItem lacks. Without it the call ends the
    // process with code 36.
    update.id = idOf(c.path);
    update.currentVersion = 4;
    update.latestVersion = 5;
    std::string log = captureOutput([&] { db->updateFileVersion(kSync, update); });
    // The searched text stops before the value of l_status, because that differs from case to
    // case.
    EXPECT_NE(log.find("SQL: UPDATE tarvo_files SET currentVersion=4,currentVersionSize=777,"
                       "latestVersion=5, l_status="),
              std::string::npos);
    EXPECT_EQ(column("l_status||','||currentVersion||','||latestVersion||','||currentVersionSize",
                     c.path),
              std::to_string(c.expected) + ",4,5,777");
    // All three cases count a download of the new size, 777, even where the resulting state is not
    // L_TO_DOWNLOAD.
    EXPECT_EQ(owner.calls, Paths{"addDownload(7,777)"}) << c.path;
    owner.calls.clear();
  }
}

// The three updates run one after another on the same record, read once for its row id. Each check
// covers the columns that update writes, with texts that contain quotes.
TEST_F(FileTableTest, RowUpdatesKeepTextsAsTheyAre) {
  store({makeItem(TYPE_FILE, "./R/a", L_SYNCED, 40, 10)});
  FileInfo r;
  captureOutput([&] { db->getFileByPath("./R/a", -1, &r); });

  r.lockUser = 99;
  r.lockUserName = "Zoë \"the\" O'Neil";
  captureOutput([&] { db->updateLock(kSync, r); });
  EXPECT_EQ(column("lockUser||'|'||lockUserName", "./R/a"), "99|Zoë \"the\" O'Neil");

  r.actions = 0x21;
  // updateActions sets the mark to 1 by itself. The 0 in the record is there to show that the
  // record's value is not used; 0x21 reads back as 33.
  r.mark = 0;
  captureOutput([&] { db->updateActions(kSync, r); });
  EXPECT_EQ(column("actions||','||mark", "./R/a"), "33,1");

  r.currentVersion = 6;
  r.latestVersion = 7;
  // The quote would end a text literal and the rest would read as another statement. It has to be
  // stored as an ordinary name, with the table still there to be queried.
  r.fileName = "b'; drop table tarvo_files; --";
  r.parentId = 77;
  r.r_status = R_REMOVED;
  // The path is among the columns written, so the check below has to look the row up under the new
  // one.
  r.path = "./R/" + r.fileName;
  r.actions = 0x20;
  r.fileSize = 123;
  captureOutput([&] { db->updateFileInfo(kSync, r); });
  EXPECT_EQ(column("currentVersion||','||latestVersion||','||fileName||','||parentId||','||"
                   "r_status||','||actions||','||fileSize",
                   r.path),
            "6,7,b'; drop table tarvo_files; --,77,1,32,123");
  // None of these updates changes the amount of work left, so the owner hears nothing.
  EXPECT_TRUE(owner.calls.empty());
}

// Goes through the small updates in turn on two rows, ./R/a with id 1 and file id 40, and ./R/b
// with id 2 and file id 41. Later steps build on the state the earlier ones left.
TEST_F(FileTableTest, StatusAndTimeUpdates) {
  store(
      {makeItem(TYPE_FILE, "./R/a", L_SYNCED, 40, 10), makeItem(TYPE_FILE, "./R/b", L_SYNCED, 41)});
  const char* digest = "0123456789abcdef0123456789abcdef";
  captureOutput([&] {
    db->setMTime(kSync, 1, 111);
    // Besides time, size and digest this sets l_status to 8, locally modified, and reports an
    // upload of the new size. setMTime above changes the time alone and reports nothing.
    db->markModified(kSync, 2, 222, 2048, digest);
  });
  EXPECT_EQ(column("mTime", "./R/a"), "111");
  EXPECT_EQ(column("mTime||','||l_status||','||currentVersionSize||','||digest", "./R/b"),
            std::string("222,8,2048,") + digest);
  EXPECT_EQ(owner.calls, Paths{"addUpload(7,2048)"});

  FileInfo a;
  captureOutput([&] { db->getFileById(1, &a); });
  a.setDigest("fedcba9876543210fedcba9876543210");
  captureOutput([&] { db->setStatusAndDigest(kSync, a, L_UPLOAD_REFUSED); });
  EXPECT_EQ(column("l_status||','||digest", "./R/a"), "30,fedcba9876543210fedcba9876543210");

  // The key here is the file id, 41, while setStatusById below takes the row id, 2. Both reach
  // ./R/b.
  EXPECT_EQ(db->setStatusByFileId(kSync, 41, L_LOCAL_RENAMED), 0);
  EXPECT_EQ(column("l_status", "./R/b"), "5");
  db->setStatusById(kSync, 2, L_DELETE_DENIED);
  EXPECT_EQ(column("l_status", "./R/b"), "21");
  captureOutput([&] { db->adjustParent(kSync, "./R/b", 300); });
  EXPECT_EQ(column("parentId", "./R/b"), "300");
  // Changes the type along with the parent: the row was stored as a file, type 1, and reads back
  // as type 2.
  std::string log = captureOutput([&] { db->adjustFileInfo(1, 301); });
  EXPECT_EQ(log, "ADJUST-FILEINFO:UPDATE tarvo_files SET type=2, parentId=301 where id=1;\n");
  EXPECT_EQ(column("type||','||parentId", "./R/a"), "2,301");
  db->deleteByFileId(kSync, 41);
  EXPECT_EQ(column("count(*)", "./R/b"), "0");
}

// A rename or move is settled only if the row still has the name and parent that were sent and
// still waits as renamed or moved. The last case matches in name and parent, so there it is the
// state alone that decides.
TEST_F(FileTableTest, ASentRenameOrMoveIsDoneOnlyIfNothingReplacedIt) {
  struct Case {
    const char* what;
    const char* path;  // below the case's own folder; sent: "b.txt" with parent 1
    int64_t parentId;
    int l_status;
    // Both the expected return value and whether the row becomes L_SYNCED. When false, the row
    // keeps its state, so the newer change remains to be sent.
    bool done;
  } cases[] = {
      {"as sent", "b.txt", 1, L_LOCAL_RENAMED, true},
      {"as sent, a move", "b.txt", 1, L_LOCAL_MOVED, true},
      {"moved meanwhile", "Docs/b.txt", 2, L_LOCAL_MOVED, false},
      {"renamed meanwhile", "c.txt", 1, L_LOCAL_RENAMED, false},
      {"removed meanwhile", "b.txt", 1, L_LOCAL_DELETED, false},
  };
  int64_t fileId = 50;
  for (const Case& c : cases) {
    // A folder of its own for each case keeps the paths apart, as all the rows stay in the table.
    const std::string folder = "./R/" + std::to_string(fileId) + "/";
    // This record is not stored. It stands for what was sent, and the next one for the row as it
    // is by the time the answer arrives.
    FileInfo sent = makeItem(TYPE_FILE, folder + "b.txt", L_LOCAL_RENAMED, fileId);
    // The file id goes up only after both records have taken it, so they describe the same file.
    FileInfo now = makeItem(TYPE_FILE, folder + c.path, c.l_status, fileId++);
    now.parentId = c.parentId;
    store({now});
    EXPECT_EQ(db->markMoveSent(kSync, sent), c.done) << c.what;
    EXPECT_EQ(column("l_status", now.path), std::to_string(c.done ? L_SYNCED : c.l_status)) << c.what;
  }
}

TEST_F(FileTableTest, DigestsThatAreNotHexDigitsNeverReachTheStatement) {
  store(
      {makeItem(TYPE_FILE, "./R/a", L_SYNCED, 40, 10), makeItem(TYPE_FILE, "./R/b", L_SYNCED, 41)});
  // The quotes in this text would close the digest's literal and set further columns. The digest
  // is expected to stay empty while the rest of the update still happens, as the state 8 shows.
  captureOutput([&] { db->markModified(kSync, 1, 5, 6, "\", l_status=\"0\", path=\"x"); });
  EXPECT_EQ(column("l_status||','||digest", "./R/a"), "8,");
  // The other row must keep its path, since the text tries to set that column as well.
  EXPECT_EQ(column("path", "./R/b"), "./R/b");
}

// Follows three transfers to their end: a new file, a new version and a download, with ids 1, 2
// and 3. The sizes 50, 70 and 80 tell them apart in the owner's calls, which are checked together
// at the end.
TEST_F(FileTableTest, UploadsAndDownloadsSettleTheirRows) {
  store({makeItem(TYPE_FILE, "./R/up", L_TO_CREATE, -1, 50),
         makeItem(TYPE_FILE, "./R/ver", L_LOCAL_MODIFIED, 60, 70),
         makeItem(TYPE_FILE, "./R/down", L_TO_DOWNLOAD, 61, 80)});
  FileInfo up;
  captureOutput([&] { db->getFileById(1, &up); });
  // The row has file id -1 until now. It is found by the row id read above, as the statement's
  // "where id=1" shows, and the new file id is written into it.
  up.fileId = 500;
  up.parentId = 400;
  up.fileType = 3;
  up.setDigest("00112233445566778899aabbccddeeff");
  up.currentVersion = 1;
  up.latestVersion = 1;
  std::string log = captureOutput([&] { db->markUploaded(kSync, up); });
  EXPECT_EQ(log,
            "File Uploaded SQL:UPDATE tarvo_files SET fileId=500, parentId=400, fileType=3, "
            "l_status=0, digest=\"00112233445566778899aabbccddeeff\", currentVersion=1, "
            "latestVersion=1 where id=1;\n");
  EXPECT_EQ(column("fileId||','||parentId||','||fileType||','||l_status||','||currentVersion",
                   "./R/up"),
            "500,400,3,0,1");

  FileInfo ver;
  captureOutput([&] { db->getFileById(2, &ver); });
  ver.currentVersion = 8;
  ver.latestVersion = 8;
  ver.setDigest("ffeeddccbbaa99887766554433221100");
  // The new version settles the existing row: state back to 0, with the new version numbers and
  // digest. The expected owner call is the same uploadDone as for a new file.
  captureOutput([&] { db->markNewVersionUploaded(kSync, ver); });
  EXPECT_EQ(column("l_status||','||currentVersion||','||latestVersion||','||digest", "./R/ver"),
            "0,8,8,ffeeddccbbaa99887766554433221100");

  // A real file is needed because markDownloaded takes mTime from the file on disk and not from an
  // argument.
  std::string local = dir / "down";
  ASSERT_TRUE(writeTextFile(local, "content"));
  struct stat st;
  ASSERT_EQ(stat(local.c_str(), &st), 0);
  // Takes the whole row, so that the check after the next call covers all its columns.
  std::string before = column("*", "./R/down");
  // No file has this name. The owner must not be told either: the final list has two downloadDone
  // calls for the two calls that follow, and none for this one.
  captureOutput([&] { db->markDownloaded(kSync, 61, dir / "vanished", 80, "aa", true); });
  EXPECT_EQ(column("*", "./R/down"), before);  // the file is gone: nothing changes
  // The last argument decides the state: false leaves the row at 28, true below brings it to 0.
  // The time, digest and progress are recorded in both cases.
  log = captureOutput([&] { db->markDownloaded(kSync, 61, local, 80, "abcd", false); });
  EXPECT_EQ(column("mTime||','||l_status||','||digest", "./R/down"),
            std::to_string(st.st_mtime) + ",28,abcd");
  EXPECT_NE(log.find("\nbefore SQLITE3_EXEC...\nafter SQLITE3_EXEC...\n"), std::string::npos);
  captureOutput([&] { db->markDownloaded(kSync, 61, local, 80, "abcd", true); });
  EXPECT_EQ(column("l_status", "./R/down"), "0");
  // The order is that of the calls above. The repeated downloadDone shows that marking the same
  // file twice also reports it twice.
  EXPECT_EQ(owner.calls, (Paths{"uploadDone(7,50)", "uploadDone(7,70)", "downloadDone(7,80)",
                                "downloadDone(7,80)"}));
}

TEST_F(FileTableTest, FailedFilesAreRecordedAndCounted) {
  FileInfo r = makeItem(TYPE_FILE, "./R/x'y", L_TO_CREATE, -1, 900);
  r.parentId = 12;
  r.mTime = 34;
  captureOutput([&] { db->addFailedFile(r, "./R/x'y", L_TOO_BIG, 1); });
  // The values come back joined with "|". The state 33 and the flag 1 are the arguments of the
  // call and the rest is from the record; parentPath is not filled, hence NULL.
  EXPECT_EQ(DirectDB(file()).one("select type, fileName, l_status, parentId, path, parentPath, "
                                 "fileSize, mTime, flag from failed_files"),
            "1|x'y|33|12|./R/x'y|NULL|900|34|1");
  EXPECT_EQ(owner.calls, Paths{"addFailure"});
  EXPECT_EQ(db->countFailedFiles(), 1);
}

// The state alone does not decide: L_NOT_PERMITTED counts for a folder without a file id, -1, but
// not for one with the id 41.
TEST_F(FileTableTest, FailedItemsCountWhatStaysOutOfStep) {
  struct Case {
    int type;
    int l_status;
    int64_t fileId;
    bool counted;
  } cases[] = {
      {TYPE_FILE, L_UPLOAD_GIVEN_UP, -1, true},
      {TYPE_FILE, L_MOVE_REFUSED, 40, true},
      {TYPE_FOLDER, L_NOT_PERMITTED, -1, true},   // removed in the cloud, kept for hidden items
      {TYPE_FOLDER, L_NOT_PERMITTED, 41, false},  // a cloud folder this user may not see
      {TYPE_FILE, L_NOT_PERMITTED, 42, false},    // a cloud file this user may not download
      {TYPE_FILE, L_SYNCED, 43, false},
      {TYPE_FOLDER, L_TO_CREATE, -1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Rows of earlier cases stay in the table, so each case measures how much its own insert adds
    // rather than the total.
    int before = db->countFailedItems(kSync);
    captureOutput([&] {
      db->insertFile(kSync, makeItem(c.type, "./R/" + std::to_string(n++), c.l_status, c.fileId));
    });
    EXPECT_EQ(db->countFailedItems(kSync) - before, c.counted ? 1 : 0)
        << c.type << "/" << c.l_status << "/" << c.fileId;
  }
}

// Look-alike paths around ./R/a_b%c: "_" and "%" must match only themselves.
const char* const kTreeRows[] = {"./R/a_b%c",   "./R/a_b%c/f", "./R/a_b%c/g/h", "./R/axb%c/f",
                                 "./R/a_bxc/f", "./R/a_b%cd",  "./R/a_b%cd/f",  "./R/A_B%C/f"};

// Runs five operations on the folder ./R/a_b%c among look-alike paths. The first three must reach
// the whole subtree, the last two only the direct child ./R/a_b%c/f, whose parentId they set.
TEST_F(FileTableTest, TreeOperationsTouchOnlyThePathAndItsSubtree) {
  // Which rows each operation changes. Where names differ by case,
  // ./R/A_B%C/f is another folder's row and stays untouched; where they do
  // not (Windows), it is a row of the same folder and changes with it.
  struct Case {
    const char* what;
    std::function<void(LocalDB*, const FileInfo&)> op;
    // An SQL condition that holds for changed rows and for none as they are stored.
    const char* check;  // the column that shows the change
    // In the order of kTreeRows, because the check sorts by id and the rows are stored in that
    // order.
    Paths changed;
  };
  const Case cases[] = {
      {"setStatusForTree",
       [](LocalDB* db, const FileInfo& t) { db->setStatusForTree(7, t, L_LOCAL_MOVED); },
       "l_status=6",
       {"./R/a_b%c", "./R/a_b%c/f", "./R/a_b%c/g/h"}},
      {"markTreeToFetch",
       [](LocalDB* db, const FileInfo& t) { db->markTreeToFetch(7, t); },
       "l_status=1",
       {"./R/a_b%c", "./R/a_b%c/f", "./R/a_b%c/g/h"}},
      {"clearActionsForTree",
       [](LocalDB* db, const FileInfo& t) { db->clearActionsForTree(7, t); },
       "actions=0",
       {"./R/a_b%c", "./R/a_b%c/f", "./R/a_b%c/g/h"}},
      {"markUploaded folder",
       [](LocalDB* db, const FileInfo& t) {
         // A copy of the folder's row with a new file id. The operation writes that id into the
         // parentId of the children, and ./R/a_b%c/g/h must be left alone because its parent is
         // another folder.
         FileInfo made = t;
         made.fileId = 808;
         db->markUploaded(7, made);
       },
       "parentId=808",
       {"./R/a_b%c/f"}},
      {"initializeLocalDB",
       [](LocalDB* db, const FileInfo& t) {
         FileInfo root = t;
         root.fileId = 809;
         db->initializeLocalDB(root);
       },
       "parentId=809",
       {"./R/a_b%c/f"}},
  };
  for (const Case& c : cases) {
    DirectDB(file()).exec("delete from tarvo_files");
    std::vector<FileInfo> rows;
    for (const char* p : kTreeRows)
      rows.push_back(makeItem(TYPE_FOLDER, p, L_SYNCED, 2000 + rows.size()));
    store(rows);
    // The row is read anew in each case because ids are not used twice: after the delete the same
    // path has a higher id than before.
    FileInfo target;
    captureOutput([&] { db->getFileByPath("./R/a_b%c", -1, &target); });
    captureOutput([&] { c.op(db.get(), target); });
    Paths expected = c.changed;
    // Added at the end because ./R/A_B%C/f is stored last and so has the highest id.
    if (!kCaseSensitiveNames) expected.push_back("./R/A_B%C/f");  // the last row
    EXPECT_EQ(DirectDB(file()).rows(std::string("select path from tarvo_files where ") + c.check +
                                    " order by id"),
              expected)
        << c.what;
  }
}

// The state under test is set two levels below the folder, so the check has to look at the whole
// subtree and not only at its direct children.
TEST_F(FileTableTest, CloudContentStillToFetchBelowAFolder) {
  // ./R/a_b%c/g/h in each state; the look-alike folders' rows all wait for
  // content, which never counts for ./R/a_b%c.
  struct Case {
    int lStatus;
    int rStatus;
    // True for a live row that waits for a download, for a replacement or for its local parent
    // folder. A row removed in the cloud does not count, even if its state says download.
    bool waits;
  };
  const Case cases[] = {
      {L_SYNCED, R_LIVE, false},         {L_TO_DOWNLOAD, R_LIVE, true},
      {L_REPLACE_PENDING, R_LIVE, true}, {L_NO_LOCAL_PARENT, R_LIVE, true},
      {L_LOCAL_DELETED, R_LIVE, false},  {L_TO_DOWNLOAD, R_REMOVED, false},
  };
  for (const Case& c : cases) {
    DirectDB(file()).exec("delete from tarvo_files");
    std::vector<FileInfo> rows;
    for (const char* p : kTreeRows) {
      std::string path = p;
      // Where names do not differ by case the look-alike is the same folder.
      if (!kCaseSensitiveNames && path == "./R/A_B%C/f") continue;
      // 10 is the length of "./R/a_b%c/". With the closing slash compared too, ./R/a_b%cd and what
      // is below it are not taken for part of the tree.
      bool inTree = path == "./R/a_b%c" || path.compare(0, 10, "./R/a_b%c/") == 0;
      rows.push_back(makeItem(TYPE_FILE, path, inTree ? L_SYNCED : L_TO_DOWNLOAD, 2000 + rows.size()));
      if (path == "./R/a_b%c/g/h") {
        // rows.back() is the record just added, so these states replace the ones given to
        // makeItem.
        rows.back().l_status = c.lStatus;
        rows.back().r_status = c.rStatus;
      }
    }
    store(rows);
    bool waits = false;
    captureOutput([&] { waits = db->hasContentToFetchBelow(7, "./R/a_b%c"); });
    EXPECT_EQ(waits, c.waits) << c.lStatus << "/" << c.rStatus;
  }
  // A removal the user made stays one when the folder is fetched again.
  DirectDB(file()).exec("UPDATE tarvo_files SET l_status=4, r_status=0 where path='./R/a_b%c/g/h'");
  FileInfo folder;
  captureOutput([&] {
    ASSERT_TRUE(db->getFileByPath("./R/a_b%c", -1, &folder));
    // Puts the folder's tree up for fetching but has to pass over the row just set to l_status 4,
    // a local removal.
    db->markTreeToFetch(7, folder);
  });
  // In the pattern "|%" stands for a plain percent sign and the last "%" for whatever follows.
  EXPECT_EQ(DirectDB(file()).rows("select path from tarvo_files where path like './R/a_b|%c%' escape '|' "
                                  "and l_status=4"),
            Paths{"./R/a_b%c/g/h"});
  // Only the direct children are listed.
  EXPECT_EQ(collect([&](const FileInfoFn& f) { db->listChildren(7, "./R/a_b%c", f); }),
            Paths{"./R/a_b%c/f"});
}

// What a removal does depends on whether the cloud knows the item. With file id -1 the row itself
// goes; with 3000 it stays with l_status 4 and r_status 1. In either case the rows below it go,
// and the look-alikes ./R/a_b%cd and ./R/axb%c/f stay.
TEST_F(FileTableTest, RemoveFile) {
  struct Case {
    int type;
    int64_t fileId;
    Paths left;  // "path:l_status:r_status" of the rows that stay
    // An item that was never uploaded is reported as finished, a file with its size of 64. One
    // known to the cloud is counted as a delete to be sent.
    Paths calls;
  } cases[] = {
      // Never uploaded: the row and everything below it go.
      {TYPE_FOLDER, -1, {"./R/a_b%cd:0:0", "./R/axb%c/f:0:0"}, {"folderCreated(7)"}},
      {TYPE_FILE, -1, {"./R/a_b%cd:0:0", "./R/axb%c/f:0:0"}, {"uploadDone(7,64)"}},
      // Known to the cloud: the row stays to be deleted there.
      {TYPE_FOLDER,
       3000,
       {"./R/a_b%c:4:1", "./R/a_b%cd:0:0", "./R/axb%c/f:0:0"},
       {"countDelete(7)"}},
  };
  for (const Case& c : cases) {
    DirectDB(file()).exec("delete from tarvo_files");
    store({makeItem(c.type, "./R/a_b%c", L_SYNCED, c.fileId, 64),
           makeItem(TYPE_FILE, "./R/a_b%c/f", L_SYNCED, 3001),
           makeItem(TYPE_FILE, "./R/a_b%c/g/h", L_SYNCED, 3002),
           makeItem(TYPE_FILE, "./R/a_b%cd", L_SYNCED, 3003),
           makeItem(TYPE_FILE, "./R/axb%c/f", L_SYNCED, 3004)});
    FileInfo target;
    // The callback copies the row, which gives removeFile the stored record with its id instead of
    // the one built by makeItem.
    captureOutput(
        [&] { db->getFilesByPath(kSync, "./R/a_b%c", [&](const FileInfo& r) { target = r; }); });
    captureOutput([&] { db->removeFile(kSync, target); });
    EXPECT_EQ(DirectDB(file()).rows("select path||':'||l_status||':'||r_status from tarvo_files "
                                    "order by path"),
              c.left)
        << c.type << "/" << c.fileId;
    EXPECT_EQ(owner.calls, c.calls);
  }
}

// A removal waiting to be sent shows in l_status, not in r_status: ./R/renamed is live in the
// cloud and still listed, while ./R/gone is removed there and is not.
TEST_F(FileTableTest, AFolderRemovalStillToSendCanBeTakenBack) {
  FileInfo removedHere = makeItem(TYPE_FOLDER, "./R/d", L_SYNCED, 4000);
  FileInfo gone = makeItem(TYPE_FOLDER, "./R/gone", L_SYNCED, 4003);
  gone.r_status = R_REMOVED;  // removed in the cloud, nothing to send
  FileInfo elsewhere = makeItem(TYPE_FOLDER, "./O/d", L_LOCAL_DELETED, 4004);
  elsewhere.r_status = R_REMOVED;
  // Removed here, then renamed in the cloud: the listing made it live again.
  FileInfo renamed = makeItem(TYPE_FOLDER, "./R/renamed", L_LOCAL_DELETED, 4005);
  store({removedHere, makeItem(TYPE_FILE, "./R/d/f", L_SYNCED, 4001),
         makeItem(TYPE_FILE, "./R/file", L_SYNCED, 4002), gone, renamed});
  store({elsewhere}, 8);
  captureOutput([&] {
    // removeFile marks the folder and the file in the same way, so the list below has to tell them
    // apart by type.
    for (const char* path : {"./R/d", "./R/file"}) {
      FileInfo target;
      ASSERT_TRUE(db->getFileByPath(path, -1, &target));
      db->removeFile(kSync, target);
    }
  });
  // Only folders: a file's removal takes nothing else with it.
  Paths toSend = collect([&](const FileInfoFn& f) { db->listFolderRemovalsToSend(kSync, f); });
  std::sort(toSend.begin(), toSend.end());  // in no particular order
  EXPECT_EQ(toSend, (Paths{"./R/d", "./R/renamed"}));

  // The cases run in order on the same rows: the second one needs the first to have taken 4000
  // back already.
  struct Case {
    int64_t fileId;
    // The expected return value: true only if a waiting removal was found in this sync folder and
    // withdrawn.
    bool taken;
    // An empty text means that the query found no row, since 4004 is stored under sync folder 8
    // only.
    const char* row;  // "l_status:r_status" of the row afterwards
  } cases[] = {
      {4000, true, "1:0"},   // live again, to be fetched
      {4000, false, "1:0"},  // taken back already
      {4005, true, "1:0"},
      {4003, false, "0:1"},  // removed in the cloud
      {4004, false, ""},     // another sync folder's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db->withdrawRemoval(kSync, c.fileId), c.taken) << c.fileId;
    EXPECT_EQ(DirectDB(file()).one(
                  "select l_status||':'||r_status from tarvo_files where syncId=7 and fileId=" +
                  std::to_string(c.fileId)),
              c.row)
        << c.fileId;
  }
  // Both removals have been withdrawn, so nothing is left to send here. The next check shows that
  // the refused call for 4004 did not touch the other folder's row.
  EXPECT_EQ(collect([&](const FileInfoFn& f) { db->listFolderRemovalsToSend(kSync, f); }),
            Paths{});
  EXPECT_EQ(collect([&](const FileInfoFn& f) { db->listFolderRemovalsToSend(8, f); }),
            Paths{"./O/d"});
}

// The new name replaces the old one only at the start of a path and only up to a slash or the end:
// ./R/a/x becomes ./R/b/x, but ./R/ab/x stays. The last path has ./R/a/ in its middle too, which a
// replacement of each occurrence would damage.
TEST_F(FileTableTest, RenamePathMovesTheSubtreeAndClearsItsBatch) {
  std::vector<FileInfo> rows;
  int64_t fileId = 100;
  for (const char* p :
       {"./R/a", "./R/a/x", "./R/a/y/z", "./R/ab/x", "./R/A/x", "./R/b.old/./R/a/q"}) {
    FileInfo r = makeItem(TYPE_FILE, p, L_SYNCED, fileId++);
    // A batch other than 0 on each row makes the reset visible: moved rows read back 0 and the
    // others still 5.
    r.batchId = 5;
    rows.push_back(r);
  }
  store(rows);
  // The same path as one of the moved rows but in sync folder 8, so the rename has to select by
  // syncId as well.
  FileInfo other = makeItem(TYPE_FILE, "./R/a/x", L_SYNCED, 1);
  other.batchId = 5;
  store({other}, 8);
  captureOutput([&] { db->renamePath(kSync, "./R/a", "./R/b"); });
  EXPECT_EQ(
      DirectDB(file()).rows("select syncId||':'||path||':'||batchId from tarvo_files order by id"),
      (Paths{"7:./R/b:0", "7:./R/b/x:0", "7:./R/b/y/z:0", "7:./R/ab/x:5", "7:./R/A/x:5",
             "7:./R/b.old/./R/a/q:5", "8:./R/a/x:5"}));
}

// The root's file id, 700, becomes the batchId of all three rows. ./R/f, directly below the root,
// gets it as parentId too, while ./R/s/g is one level deeper and keeps its parent 1.
TEST_F(FileTableTest, InitializeLocalDBWritesTheRootIntoEveryRow) {
  store({makeItem(TYPE_FOLDER, "./R", L_TO_CREATE, -1), makeItem(TYPE_FILE, "./R/f", L_SYNCED, 2),
         makeItem(TYPE_FILE, "./R/s/g", L_SYNCED, 3)});
  FileInfo root = makeItem(TYPE_FOLDER, "./R", L_SYNCED, 700);
  // 0x25 is 37, which the root's own row keeps. The other rows get 2853, which is 0xb25, the same
  // bits with 0xb00 added.
  root.actions = 0x25;
  root.parentId = 699;
  std::string log = captureOutput([&] { db->initializeLocalDB(root); });
  EXPECT_EQ(log.rfind("initializeLocalDB:UPDATE tarvo_files SET actions=2853, batchId=700;", 0), 0u)
      << log;
  EXPECT_EQ(DirectDB(file()).rows("select fileId||','||actions||','||parentId||','||l_status||','||"
                                  "batchId from tarvo_files order by id"),
            (Paths{"700,37,699,0,700", "2,2853,700,0,700", "3,2853,1,0,700"}));
}

// These failures end the process instead of returning an error, so each body runs in a child and
// its exit code is compared.
TEST_F(FileTableTest, FailuresEndTheProcessWithTheirCodes) {
  // Never read back from the database, so it has no row id, which is what the four update methods
  // refuse.
  FileInfo noId = makeItem(TYPE_FILE, "./R/a", L_SYNCED, 1);
  struct Case {
    const char* what;
    std::function<void(LocalDB*)> body;
    int code;
  } cases[] = {
      {"updateFileVersion without id", [&](LocalDB* db) { db->updateFileVersion(7, noId); }, 36},
      {"updateActions without id", [&](LocalDB* db) { db->updateActions(7, noId); }, 37},
      {"clearActionsForTree without id", [&](LocalDB* db) { db->clearActionsForTree(7, noId); },
       37},
      {"updateFileInfo without id", [&](LocalDB* db) { db->updateFileInfo(7, noId); }, 38},
      {"insertFile hits the unique constraint",
       [&](LocalDB* db) {
         // The first insert succeeds. The second has the same values and meets the unique
         // constraint.
         db->insertFile(7, noId);
         db->insertFile(7, noId);
       },
       41},
  };
  for (const Case& c : cases) {
    // Empties the table so that the first insert of a case cannot collide with a row left from
    // before.
    DirectDB(file()).exec("delete from tarvo_files");
    ChildResult child = runChild([&] { c.body(db.get()); });
    EXPECT_EQ(child.code, c.code) << c.what << "\n" << child.output;
  }
  DirectDB(file()).exec("delete from tarvo_files");
  ChildResult child = runChild([&] {
    db->insertFile(7, noId);
    db->insertFile(7, noId);
  });
  // 19 is SQLITE_CONSTRAINT, followed by the path of the record that could not be stored.
  EXPECT_NE(child.output.find("insertFile failed:19-----./R/a\n"), std::string::npos)
      << child.output;
}

TEST_F(FileTableTest, StatementsThatCannotRunEndTheProcess) {
  // Without the schema no cached statement can be prepared; the lists fail.
  struct Case {
    const char* what;
    std::function<void(LocalDB*)> body;
    int code;
    // A line the output has to contain, or null where the exit code alone is checked.
    const char* line;
  } cases[] = {
      {"getFileByFileId",
       [](LocalDB* db) {
         FileInfo o;
         db->getFileByFileId(7, 1, &o);
       },
       29, nullptr},
      {"getFileById",
       [](LocalDB* db) {
         FileInfo o;
         db->getFileById(1, &o);
       },
       31, "2:prepare statement NOT OK, 1\n"},
      {"getFileByPath",
       [](LocalDB* db) {
         FileInfo o;
         db->getFileByPath("./R", -1, &o);
       },
       32, nullptr},
      {"getFileByPathAndState",
       [](LocalDB* db) {
         FileInfo o;
         db->getFileByPathAndState(o, &o);
       },
       32, nullptr},
      {"getFilesByPath", [](LocalDB* db) { db->getFilesByPath(7, "./R", [](const FileInfo&) {}); },
       32, nullptr},
      {"getFileByPath with parent",
       [](LocalDB* db) {
         FileInfo o;
         db->getFileByPath("./R", 4, &o);
       },
       33, nullptr},
      {"insertFile", [](LocalDB* db) { db->insertFile(7, FileInfo()); }, 39, nullptr},
      {"listItemsToCreate", [](LocalDB* db) { db->listItemsToCreate(7, [](const FileInfo&) {}); },
       34, nullptr},
      {"listChangedFiles", [](LocalDB* db) { db->listChangedFiles(7, [](const FileInfo&) {}); }, 35,
       nullptr},
  };
  for (const Case& c : cases) {
    ChildResult child = runChild([&] {
      // Built inside the child, on a database of its own numbered 9. Opening it creates no tables,
      // so preparing a statement on tarvo_files fails with 1, SQLITE_ERROR.
      LocalDB bare(9, &owner);
      bare.open();
      c.body(&bare);
    });
    EXPECT_EQ(child.code, c.code) << c.what << "\n" << child.output;
    if (c.line) {
      EXPECT_NE(child.output.find(c.line), std::string::npos) << child.output;
    }
  }

  // Rows that fail while they are read: a view whose last column overflows.
  DirectDB(dir / "data9.sqlite")
      .exec(
          "CREATE VIEW tarvo_files AS SELECT 1 AS id, 9 AS syncId, 5 AS fileId, './R' AS path, "
          "0 AS r_status, 0 AS l_status, 1 AS parentId, abs(-9223372036854775807 - 1) AS boom");
  // The view can be prepared but not read: abs of the smallest 64-bit integer has no result in
  // that range, so SQLite raises an error at the step. That is the 1 in the expected line, and it
  // must not pass for "no row found".
  ChildResult one = runChild([&] {
    LocalDB bad(9, &owner);
    bad.open();
    FileInfo o;
    bad.getFileByPath("./R", -1, &o);
  });
  EXPECT_EQ(one.code, 20);
  EXPECT_NE(one.output.find("1: can't get Data:1\n"), std::string::npos) << one.output;
  ChildResult many = runChild([&] {
    LocalDB bad(9, &owner);
    bad.open();
    // The sync id and path match the view's one row, so the query has to evaluate it. Reading a
    // list fails with the same code 20 as a single row but starts its line with 2.
    bad.getFilesByPath(9, "./R", [](const FileInfo&) {});
  });
  EXPECT_EQ(many.code, 20);
  EXPECT_NE(many.output.find("2: can't get Data:1\n"), std::string::npos) << many.output;
}

}  // namespace
}  // namespace tarvo
