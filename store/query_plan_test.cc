// The plans of the statements the engine runs per record or per pass, over a
// folder's database of realistic shape as an older version left it: each
// must reach its rows through the index that narrows to them. A lookup
// planned on the whole sync folder or on every sibling makes a large
// download quadratic, a count read every record makes every idle pass cost
// the folder's size. The statements are the ones the operations really run,
// caught on their own connection, and planned there.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "store/local_db.h"
#include "store/settings.h"
#include "store/store_test_support.h"
#include "util/config.h"
#include "util/fs.h"

namespace tarvo {
namespace {

std::vector<std::string> with(std::vector<std::string> plans, const std::string& more) {
  plans.push_back(more);
  return plans;
}

// A statement as one of the store's connections prepared it.
struct Ran {
  sqlite3* connection;
  std::string sql;
};

// Filled by the trace of every connection opened while a test runs.
std::mutex ranLock;
std::vector<Ran> ran;
bool recording = false;

int onStatement(unsigned, void*, void* stmt, void*) {
  std::lock_guard<std::mutex> hold(ranLock);
  auto* statement = static_cast<sqlite3_stmt*>(stmt);
  if (recording) ran.push_back({sqlite3_db_handle(statement), sqlite3_sql(statement)});
  return 0;
}

int traceConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
  return SQLITE_OK;
}

using AutoExtension = void (*)(void);

// The schema as the previous version left it: the released table and
// indexes, its own four indexes, no statistics.
const char* const kPreviousIndexes[] = {
    "create index indexPathState on tarvo_files(path, r_status, l_status, fileId);",
    "create index indexParentPath on tarvo_files(parentId, path);",
    "create index indexStatus on tarvo_files(syncId, l_status, r_status, type);",
    "create index indexPending on tarvo_files(syncId) where l_status!=0;",
};

// 100 folders of 200 files under ./R, synced, with what a busy folder holds
// besides: new local files without a fileId, downloads, a deletion, renames.
const char* const kRows =
    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000) "
    "insert into tarvo_files(syncId, fileId, type, fileName, l_status, r_status, parentId, path) "
    "select 7, case when i % 40 = 3 then -1 else 100000 + i end, "
    "case when i % 200 = 0 then 2 else 1 end, 'f' || i, "
    "case i % 40 when 3 then 3 when 7 then 1 when 11 then 8 else 0 end, 0, "
    "100000 + (i / 200) * 200, "
    "printf('./R/d%03d/f%05d', i / 200, i) from n;"
    "update tarvo_files set l_status=4 where id=5001;"
    "update tarvo_files set l_status=5 where id in (6001, 6002);";

class QueryPlanTest : public ::testing::Test {
 protected:
  QueryPlanTest() {
    config::dataDir = dir.path();
    resetSettings();
    {
      LocalDB(kSync, nullptr).openAndMigrate(true);  // the released schema
      DirectDB previous(dir / "data7.sqlite");
      previous.exec("drop index indexStatus; drop index indexPending; drop table sqlite_stat1;");
      for (const char* sql : kPreviousIndexes) previous.exec(sql);
      previous.exec(std::string("begin;") + kRows + "commit;");
    }
    sqlite3_auto_extension(reinterpret_cast<AutoExtension>(traceConnection));
    db = std::make_unique<LocalDB>(kSync, nullptr);
    captureOutput([this] { db->openAndMigrate(true); });
  }
  ~QueryPlanTest() override {
    db.reset();
    sqlite3_cancel_auto_extension(reinterpret_cast<AutoExtension>(traceConnection));
    resetSettings();
    config::resetConfig();
  }

  // The statements on tarvo_files that body ran.
  std::vector<Ran> statementsOf(const std::function<void()>& body) {
    {
      std::lock_guard<std::mutex> hold(ranLock);
      ran.clear();
      recording = true;
    }
    captureOutput(body);
    std::lock_guard<std::mutex> hold(ranLock);
    recording = false;
    std::vector<Ran> onFiles;
    for (const Ran& r : ran)
      if (r.sql.find("tarvo_files") != std::string::npos) onFiles.push_back(r);
    return onFiles;
  }

  // The steps of the plan that read tarvo_files, on the connection that ran it.
  static std::vector<std::string> planOf(const Ran& r) {
    std::vector<std::string> steps;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(r.connection, ("explain query plan " + r.sql).c_str(), -1, &stmt,
                                nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << r.sql;
    while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string step = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
      if (step.find("tarvo_files") != std::string::npos) steps.push_back(step);
    }
    sqlite3_finalize(stmt);
    return steps;
  }

  static constexpr int32_t kSync = 7;
  TestDir dir;
  std::unique_ptr<LocalDB> db;
};

TEST_F(QueryPlanTest, MigrationDropsThePathIndexesOfThePreviousVersionAndKeepsTheRows) {
  DirectDB check(dir / "data7.sqlite");
  EXPECT_EQ(
      check.rows("select name from sqlite_master where type='index' order by name"),
      (std::vector<std::string>{"indexFileId", "indexFilePath", "indexParentId", "indexPending",
                                "indexStatus", "sqlite_autoindex_tarvo_files_1"}));
  EXPECT_EQ(check.one("select count(*) from tarvo_files"), "20000");
  EXPECT_EQ(check.one("pragma integrity_check"), "ok");
}

TEST_F(QueryPlanTest, HotStatementsUseTheIndexThatNarrowsToTheirRows) {
  const std::string kPath = "USING INDEX indexFilePath (path=?)";
  const std::string kRowId = "USING INTEGER PRIMARY KEY (rowid=?)";
  const std::string kFileId = "USING INDEX sqlite_autoindex_tarvo_files_1 (syncId=? AND fileId=?)";
  const std::string kToFetch =
      "USING COVERING INDEX indexStatus (syncId=? AND l_status=? AND r_status=? AND type=?)";
  const std::string kStateAll =
      "INDEX indexStatus (syncId=? AND l_status=? AND r_status=? AND type=?)";
  const std::string kStateLive = "USING INDEX indexStatus (syncId=? AND l_status=? AND r_status=?)";
  const std::string kStateAny = "INDEX indexStatus (syncId=? AND l_status=?)";
  const std::string kAnyChange = "USING INDEX indexPending (syncId=?)";
  // Reading every id of the folder is what the unmarked rows need: on the
  // narrowest index that holds them.
  const std::string kEveryId = "USING COVERING INDEX indexStatus (syncId=?)";

  FileInfo file = makeItem(TYPE_FILE, "./R/d010/f02001", L_SYNCED, 102001);
  file.id = 2001;
  FileInfo fresh = makeItem(TYPE_FILE, "./R/d010/new.txt", L_TO_CREATE);
  FileInfo o;  // what a lookup found
  FileInfo folder = makeItem(TYPE_FOLDER, "./R/d010", L_SYNCED, 102000);
  folder.id = 2000;
  // Where names ignore case the tree is found by LIKE alone, which no index
  // narrows: every row of the folder is read (a known cost there).
  const std::vector<std::string> kBelow =
      kCaseSensitiveNames ? std::vector<std::string>{"USING INDEX indexFilePath (path>? AND path<?)"}
                          : std::vector<std::string>{"sqlite_autoindex_tarvo_files_1 (syncId=?)",
                                                     "SCAN tarvo_files USING INDEX indexFilePath"};
  const struct {
    const char* what;
    std::function<void(LocalDB&)> run;
    std::vector<std::string> plans;  // each step must be one of these
  } cases[] = {
      {"lookup by path", [&o](LocalDB& d) { d.getFileByPath("./R/d010/f02001", -1, &o); }, {kPath}},
      {"lookup by parent and path",
       [&o](LocalDB& d) { d.getFileByPath("./R/d010/f02001", 102000, &o); },
       {kPath}},
      {"lookup by sync folder and path",
       [](LocalDB& d) { d.getFilesByPath(kSync, "./R/d010/f02001", [](const FileInfo&) {}); },
       {kPath}},
      {"read-back of a new record",
       [&fresh](LocalDB& d) {
         FileInfo copy = fresh;
         d.insertFileAndMark(kSync, "", &copy);
       },
       {kPath}},
      {"lookup by fileId", [&o](LocalDB& d) { d.getFileByFileId(kSync, 102001, &o); }, {kFileId}},
      {"live lookup by fileId",
       [&o](LocalDB& d) { d.getLiveFileByFileId(kSync, 102001, &o); },
       {kFileId}},
      {"state by fileId",
       [](LocalDB& d) { d.setStatusByFileId(kSync, 102001, L_SYNCED); },
       {kFileId}},
      {"removal taken back", [](LocalDB& d) { d.withdrawRemoval(kSync, 102001); }, {kFileId}},
      {"lookup by id", [&o](LocalDB& d) { d.getFileById(2001, &o); }, {kRowId}},
      {"state by id", [](LocalDB& d) { d.setStatusById(kSync, 2001, L_SYNCED); }, {kRowId}},
      {"actions by id", [&file](LocalDB& d) { d.updateActions(kSync, file); }, {kRowId}},
      {"files to fetch, counted", [](LocalDB& d) { d.countFilesToFetch(kSync); }, {kToFetch}},
      {"files to fetch, summed", [](LocalDB& d) { d.sumFilesToFetch(kSync); }, {kStateAll}},
      {"files to fetch, listed",
       [](LocalDB& d) { d.listFilesToFetch(kSync, [](const FileInfo&) {}); },
       {kStateAll}},
      {"folders to fetch, listed",
       [](LocalDB& d) { d.listFoldersToFetch(kSync, [](const FileInfo&) {}); },
       {kStateAll}},
      {"files to upload, counted", [](LocalDB& d) { d.countFilesToUpload(kSync); }, {kToFetch}},
      {"files to upload, summed", [](LocalDB& d) { d.sumFilesToUpload(kSync); }, {kStateAll}},
      {"folders to create, counted", [](LocalDB& d) { d.countFoldersToCreate(kSync); }, {kToFetch}},
      {"items to create, listed",
       [](LocalDB& d) { d.listItemsToCreate(kSync, [](const FileInfo&) {}); },
       {kStateLive}},
      {"waiting for a parent, listed",
       [](LocalDB& d) { d.listWaitingForParent(kSync, [](const FileInfo&) {}); },
       {kStateLive}},
      {"deletes, counted",
       [](LocalDB& d) { d.countPendingDeletes(kSync); },
       {"USING COVERING INDEX indexStatus (syncId=? AND l_status=? AND r_status=?)"}},
      {"renames, counted",
       [](LocalDB& d) { d.countPendingRenames(kSync); },
       {"USING COVERING INDEX indexStatus (syncId=? AND l_status=? AND r_status=?)"}},
      {"paths not in the cloud", [](LocalDB& d) { d.hasPathsNotInCloud(kSync); }, {kStateAny}},
      {"failed items, counted", [](LocalDB& d) { d.countFailedItems(kSync); }, {kStateAny}},
      {"folders kept for hidden items",
       [](LocalDB& d) { d.listKeptForHidden(kSync, [](const FileInfo&) {}); },
       {kStateAny}},
      {"given-up transfers put back", [](LocalDB& d) { d.requeueGivenUp(kSync); }, {kStateAny}},
      {"folder removals to send",
       [](LocalDB& d) { d.listFolderRemovalsToSend(kSync, [](const FileInfo&) {}); },
       {kStateAny}},
      {"changed rows, listed",
       [](LocalDB& d) { d.listChangedFiles(kSync, [](const FileInfo&) {}); },
       {kAnyChange}},
      {"tree marked to fetch",
       [&folder](LocalDB& d) { d.markTreeToFetch(kSync, folder); },
       with(kBelow, kPath)},
      {"tree given a state",
       [&folder](LocalDB& d) { d.setStatusForTree(kSync, folder, L_SYNCED); },
       with(kBelow, kPath)},
      {"children, listed",
       [](LocalDB& d) { d.listChildren(kSync, "./R/d010", [](const FileInfo&) {}); },
       kBelow},
      {"content to fetch below",
       [](LocalDB& d) { d.hasContentToFetchBelow(kSync, "./R/d010"); },
       {kStateLive}},
      {"folder uploaded, children take its id",
       [&folder](LocalDB& d) { d.markUploaded(kSync, folder); },
       with(kBelow, kRowId)},
      {"unmarked rows, few",
       [](LocalDB& d) {
         std::set<int64_t> met;
         for (int64_t id = 1; id <= 20000; ++id)
           if (id % 1000 != 0) met.insert(id);
         d.getUnmarkedFiles(kSync, met, [](const FileInfo&) {});
       },
       {kEveryId, kRowId}},
  };
  for (const auto& c : cases) {
    std::vector<Ran> statements = statementsOf([&] { c.run(*db); });
    ASSERT_FALSE(statements.empty()) << c.what;
    for (const Ran& r : statements) {
      if (r.sql.rfind("INSERT", 0) == 0) continue;
      std::vector<std::string> plan = planOf(r);
      ASSERT_FALSE(plan.empty()) << c.what << "\n" << r.sql;
      for (const std::string& step : plan) {
        bool allowed = false;
        for (const std::string& p : c.plans) allowed = allowed || step.find(p) != std::string::npos;
        EXPECT_TRUE(allowed) << c.what << "\n" << r.sql << "\nplanned: " << step;
      }
    }
  }
}

}  // namespace
}  // namespace tarvo
