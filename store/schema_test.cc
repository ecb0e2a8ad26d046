// Schema creation, migration of older tables, start-up repair and the
// exclusion reset, on real database files.
#include <gtest/gtest.h>

#include "util/config.h"
#include "store/local_db.h"
#include "store/settings.h"
#include "store/store_test_support.h"

namespace tarvo {
namespace {

// The schema as released, kept here word for word so that a changed text in
// the code shows up as a difference.
const char* const kReleasedSchema[] = {
    "CREATE table tarvo_files(id integer PRIMARY KEY AUTOINCREMENT, syncId integer, fileId "
    "integer, type integer, fileType integer, currentVersion integer, currentVersionSize integer "
    "default 0,latestVersion integer, ownerId integer, creatorId integer, fileName "
    "varchar(200),l_status integer, r_status integer, parentId integer, path "
    "varchar(300),actions integer, fileSize integer, mTime integer, mark integer,digest "
    "char(33),batchId integer default 0,lockUser integer default 0,lockUserName "
    "varchar(80),recordTime integer default 0,CONSTRAINT unique_path UNIQUE "
    "(syncId,fileId,path,l_status,r_status))",
    "create index indexFilePath on tarvo_files(path);",
    "create index indexFileId on tarvo_files(fileId);",
    "create index indexParentId on tarvo_files(parentId);",
    "CREATE table failed_files(id integer PRIMARY KEY AUTOINCREMENT, type integer, fileName "
    "varchar(200),l_status integer,  parentId integer, path varchar(300), parentPath "
    "varchar(300), fileSize integer, mTime integer, flag integer)",
};

// What every open adds: the indexes for the idle counts and lists, and the
// table of the planner's statistics.
const char* const kLookupIndexes[] = {
    "create index if not exists indexStatus on tarvo_files(syncId, l_status, r_status, type);",
    "create index if not exists indexPending on tarvo_files(syncId) where l_status!=0;",
    "ANALYZE sqlite_master;",
};

// tarvo_files before digest, batchId, lockUser, lockUserName and recordTime
// existed.
const char* const kOldFilesTable =
    "CREATE table tarvo_files(id integer PRIMARY KEY AUTOINCREMENT, syncId integer, fileId "
    "integer, type integer, fileType integer, currentVersion integer, currentVersionSize integer "
    "default 0,latestVersion integer, ownerId integer, creatorId integer, fileName "
    "varchar(200),l_status integer, r_status integer, parentId integer, path "
    "varchar(300),actions integer, fileSize integer, mTime integer, mark integer,CONSTRAINT "
    "unique_path UNIQUE (syncId,fileId,path,l_status,r_status))";

// Rows come sorted by name, so two databases compare equal whatever order their objects were made
// in. The sql column brings the stored CREATE text into the comparison, so a changed column or
// constraint shows up as well as a missing object.
const char* const kSchemaQuery =
    "select type, name, tbl_name, sql from sqlite_master order by name";

// The search restarts one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". Callers that care about the exact number end the piece with a newline, since
// "count:1" alone would also match "count:12".
int countOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

// Settings and config::dataDir are global, so they are set before each test and put back after it.
// dir is a member, so it exists before the constructor body reads its path and outlives the
// destructor body.
class SchemaTest : public ::testing::Test {
 protected:
  SchemaTest() {
    config::dataDir = dir.path();
    resetSettings();
  }
  ~SchemaTest() override {
    resetSettings();
    config::resetConfig();
  }
  // The 7 in the name is the sync folder id that openWithSchema passes to LocalDB; the two must
  // change together. The path is built from dir, not from config::dataDir, so it doesn't follow a
  // test that moves the latter.
  std::string file() { return dir / "data7.sqlite"; }
  // Opens sync folder 7's database with its schema; returns what it printed.
  std::string openWithSchema() {
    // The LocalDB is a temporary that ends inside the lambda, so every call is a complete open and
    // start-up of its own.
    return captureOutput([] { LocalDB(7, nullptr).openAndMigrate(true); });
  }

  TestDir dir;
};

TEST_F(SchemaTest, FreshDataFolderGetsFileTablesAndIndexesAsReleased) {
  config::dataDir = dir / "not";  // one level that does not exist yet
  std::string out = captureOutput([] { LocalDB(7, nullptr).openAndMigrate(true); });
  EXPECT_EQ(countOf(out, "count:"), 0);  // a new table needs no migration

  DirectDB reference(dir / "reference.sqlite");
  for (const char* sql : kReleasedSchema) reference.exec(sql);
  // The index drops and the statistics rows of the real list are left out here: they leave no
  // entry in sqlite_master. ANALYZE has to stay, because it creates sqlite_stat1.
  for (const char* sql : kLookupIndexes) reference.exec(sql);
  DirectDB created(joinPath(dir / "not", "data7.sqlite"));
  EXPECT_EQ(created.rows(kSchemaQuery), reference.rows(kSchemaQuery));
  // 2 tables, 3 + 2 indexes, the unique constraint's index, sqlite_sequence
  // and sqlite_stat1
  EXPECT_EQ(created.rows(kSchemaQuery).size(), 10u);
}

TEST_F(SchemaTest, OldTableGainsTheLaterColumnsInOrderWithTheirDefaults) {
  {
    DirectDB old(file());
    old.exec(kOldFilesTable);
    // The row goes in before the migration, to show that existing records take the defaults of the
    // added columns.
    old.exec(
        "insert into tarvo_files(syncId, fileId, path, l_status, r_status) "
        "values(7, 12, './R', 0, 0)");
  }
  std::string out = openWithSchema();
  // Four steps for five columns, because lockUser and lockUserName are added together. Each prints
  // 0, as the old CREATE text mentions none of the names looked for.
  EXPECT_EQ(countOf(out, "count:0\n"), 4);

  DirectDB check(file());
  std::vector<std::string> columns =
      check.rows("select name, dflt_value from pragma_table_info('tarvo_files')");
  // 19 old columns and 5 added ones. This must stop the test on failure, since end() - 5 below is
  // invalid on a shorter list.
  ASSERT_EQ(columns.size(), 24u);
  std::vector<std::string> added(columns.end() - 5, columns.end());
  EXPECT_EQ(added, (std::vector<std::string>{"digest|NULL", "batchId|0", "lockUser|0",
                                             "lockUserName|NULL", "recordTime|0"}));
  EXPECT_EQ(
      check.one("select digest, batchId, lockUser, lockUserName, recordTime from tarvo_files"),
      "NULL|0|0|NULL|0");
  // Same column order as a new table: a full row reads by position alike.
  DirectDB reference(dir / "reference.sqlite");
  reference.exec(kReleasedSchema[0]);
  EXPECT_EQ(columns,
            reference.rows("select name, dflt_value from pragma_table_info('tarvo_files')"));
  // failed_files has its own existence check, apart from that of tarvo_files, so a database that
  // already holds the one still gains the other.
  EXPECT_EQ(check.one("select count(*) from sqlite_master where name='failed_files'"), "1");
}

TEST_F(SchemaTest, SecondOpenChangesNothing) {
  openWithSchema();
  DirectDB check(file());
  std::vector<std::string> before = check.rows(kSchemaQuery);
  std::string out = openWithSchema();
  // The second open finds the table and takes the migration branch, which the first one skipped.
  // The checks count tables, not columns, so lockUser gives 1 although lockUserName contains it as
  // well.
  EXPECT_EQ(countOf(out, "count:1\n"), 4);
  EXPECT_EQ(countOf(out, "count:"), 4);
  EXPECT_EQ(check.rows(kSchemaQuery), before);
}

TEST_F(SchemaTest, StartUpRepairAndExclusionReset) {
  openWithSchema();
  struct Row {
    int type;
    int64_t fileId;
    const char* name;
    int before;
    int after;
  };
  // The first four rows exercise the repair, the last four the exclusion reset. "new" stays
  // because its fileId is -1, "up.txt" because only folders are repaired from L_TO_CREATE. Names
  // must be unique, as the final check finds each row by its name.
  const Row rows[] = {
      {TYPE_FOLDER, 5, "made", L_TO_CREATE, L_SYNCED},  // the cloud created it already
      {TYPE_FOLDER, -1, "new", L_TO_CREATE, L_TO_CREATE},
      {TYPE_FILE, 6, "up.txt", L_TO_CREATE, L_TO_CREATE},
      {TYPE_FILE, 7, "nofile.txt", L_DOWNLOAD_NO_FILE, L_TO_DOWNLOAD},
      {TYPE_FILE, 8, "a.TMP", L_EXCLUDED_DOWN, L_EXCLUDED_DOWN},  // LIKE ignores ASCII case
      {TYPE_FILE, 9, "a.txt", L_EXCLUDED_DOWN, L_TO_DOWNLOAD},
      {TYPE_FILE, 10, "b.doc", L_EXCLUDED_UP, L_TO_CREATE},
      {TYPE_FILE, 11, "b.lock", L_EXCLUDED_UP, L_EXCLUDED_UP},
  };
  {
    DirectDB setup(file());
    for (const Row& r : rows)
      setup.exec(
          "insert into tarvo_files(syncId, type, fileId, fileName, path, l_status, r_status)"
          " values(7, " +
          std::to_string(r.type) + ", " + std::to_string(r.fileId) + ", " +
          DirectDB::quote(r.name) + ", " + DirectDB::quote(std::string("./R/") + r.name) + ", " +
          std::to_string(r.before) + ", 0)");
  }
  Settings settings;
  // Extensions are given without the dot; the reset puts "%." in front, so "tmp" becomes "%.tmp".
  settings.extRuledOut = {"tmp", "swp", "lock"};
  // The repair reads the current settings while the database opens, so they must be stored before
  // the second open.
  storeSettings(settings);
  std::string out = openWithSchema();
  // One UPDATE for each of the two excluded states, download and upload.
  EXPECT_EQ(countOf(out, "resetRuledoutFiles:"), 2);

  DirectDB check(file());
  for (const Row& r : rows)
    EXPECT_EQ(
        check.one("select l_status from tarvo_files where fileName=" + DirectDB::quote(r.name)),
        std::to_string(r.after))
        << r.name;
}

TEST_F(SchemaTest, ExclusionResetMatchesExtensionsAsPatterns) {
  struct Case {
    std::vector<std::string> extensions;
    const char* name;
    int before;
    int after;
  };
  // A pattern must match the whole name: "%.tmp" misses "a.tmp.txt", which is therefore put back
  // in the queue. "%.t_t" needs three characters after the dot, so "a.tt" misses it, and "%.d%"
  // needs the d right after a dot, so "a.xd" does too.
  const Case cases[] = {
      {{"tmp", "swp", "lock"}, "a.Tmp", L_EXCLUDED_DOWN, L_EXCLUDED_DOWN},
      {{"tmp", "swp", "lock"}, "a.tmp.txt", L_EXCLUDED_DOWN, L_TO_DOWNLOAD},
      {{"t_t"}, "a.txt", L_EXCLUDED_DOWN, L_EXCLUDED_DOWN},  // "_" is any one character
      {{"t_t"}, "a.tt", L_EXCLUDED_UP, L_TO_CREATE},
      {{"d%"}, "a.docx", L_EXCLUDED_UP, L_EXCLUDED_UP},  // "%" is any text
      {{"d%"}, "a.xd", L_EXCLUDED_UP, L_TO_CREATE},
      {{"a'b"}, "x.a'b", L_EXCLUDED_DOWN, L_EXCLUDED_DOWN},  // a quote is just text
      {{}, "a.tmp", L_EXCLUDED_DOWN, L_TO_DOWNLOAD},         // no list: every row back
      {{}, "b.swp", L_EXCLUDED_UP, L_TO_CREATE},
      {{"tmp"}, "c.tmp", L_SYNCED, L_SYNCED},  // other states untouched
  };
  LocalDB db(7, nullptr);
  captureOutput([&db] { db.openAndMigrate(true); });
  DirectDB check(file());
  for (const Case& c : cases) {
    // The table is emptied so that the check below, which has no where clause, can only read the
    // row of this case.
    check.exec("delete from tarvo_files");
    check.exec(
        "insert into tarvo_files(syncId, fileId, fileName, path, l_status, r_status) "
        "values(7, 1, " +
        DirectDB::quote(c.name) + ", './R/x', " + std::to_string(c.before) + ", 0)");
    // The list is passed directly, so the stored settings play no part in these cases.
    captureOutput([&] { db.resetRuledoutFiles(c.extensions); });
    EXPECT_EQ(check.one("select l_status from tarvo_files"), std::to_string(c.after)) << c.name;
  }
}

TEST_F(SchemaTest, FailuresEndTheProcessWithTheirCodes) {
  struct Case {
    const char* setup;
    int code;
  };
  // Each setup lets the steps before the expected one succeed. A view isn't counted as a table, so
  // creation is tried and finds the name taken (21). Index names are shared across the database,
  // so an index on another table blocks ours (22 to 24). The last table lacks recordTime, which is
  // added, and l_status, which the repair then fails on (28); the lookup indexes fail before that,
  // but are only reported.
  const Case cases[] = {
      {"CREATE VIEW tarvo_files AS SELECT 1", 21},
      {"CREATE TABLE other(path); CREATE INDEX indexFilePath ON other(path)", 22},
      {"CREATE TABLE other(path); CREATE INDEX indexFileId ON other(path)", 23},
      {"CREATE TABLE other(path); CREATE INDEX indexParentId ON other(path)", 24},
      {"CREATE VIRTUAL TABLE tarvo_files USING fts4(x)", 27},  // cannot be altered
      {"CREATE TABLE tarvo_files(digest, batchId, lockUser, lockUserName, type, fileId)", 28},
  };
  for (const Case& c : cases) {
    // Every case needs a new file, or the objects of the previous one would decide the result. On
    // the first round there is nothing to remove, and the result is ignored.
    remove(file().c_str());
    DirectDB(file()).exec(c.setup);
    // fatalExit ends the process, so the open runs in a child and its exit code is compared.
    ChildResult child = runChild([] { LocalDB(7, nullptr).openAndMigrate(true); });
    EXPECT_EQ(child.code, c.code) << c.setup << "\n" << child.output;
  }
  // The exclusion reset on its own.
  remove(file().c_str());
  // The repair and the exclusion reset share code 28, and in the loop the repair fails first. Here
  // open() runs without the migration, so tarvo_files doesn't exist and the reset's own first
  // UPDATE fails.
  ChildResult child = runChild([] {
    LocalDB db(7, nullptr);
    db.open();
    db.resetRuledoutFiles({"tmp"});
  });
  EXPECT_EQ(child.code, 28);
}

}  // namespace
}  // namespace tarvo
