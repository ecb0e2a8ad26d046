// Creating and migrating a sync folder's schema, and the state repairs made
// each time it is opened.
#include "store/schema.h"

#include <sqlite3.h>
#include <stdio.h>

#include "store/local_db.h"
#include "store/settings.h"
#include "store/sql_exec.h"
#include "util/fatal.h"

namespace tarvo {
namespace schema {

const char* const kCreateFiles =
    "CREATE table tarvo_files(id integer PRIMARY KEY AUTOINCREMENT, syncId integer, fileId "
    "integer, type integer, fileType integer, currentVersion integer, currentVersionSize integer "
    "default 0,latestVersion integer, ownerId integer, creatorId integer, fileName "
    "varchar(200),l_status integer, r_status integer, parentId integer, path "
    "varchar(300),actions integer, fileSize integer, mTime integer, mark integer,digest "
    "char(33),batchId integer default 0,lockUser integer default 0,lockUserName "
    "varchar(80),recordTime integer default 0,CONSTRAINT unique_path UNIQUE (syncId,fileId,path,l_status,r_status))";
const char* const kIndexPath = "create index indexFilePath on tarvo_files(path);";
const char* const kIndexFileId = "create index indexFileId on tarvo_files(fileId);";
const char* const kIndexParentId = "create index indexParentId on tarvo_files(parentId);";
// What every open adds to the three indexes of the schema, to new and older
// databases alike ("if not exists", "if exists").
//
// indexStatus serves the pending and idle counts and lists, indexPending the
// list of every changed row. The path stays in one index of its own (and in
// the unique constraint's): an older version kept it in two more, which
// cost a third of the file's size and are dropped.
//
// The planner is then told the table's shape, as ANALYZE would find it in a
// large folder: one sync folder per database, about one row per path, a few
// per fileId (every new local item shares -1), a hundred per parent, few
// rows in any state still to be worked on. Without this picture it weighs
// every equality alike and takes the narrower index, so a lookup by syncId
// and path, or by parent and path, read every row of the folder or every
// sibling, and the read-back of a new record walked every fileId -1 row.
// The last ANALYZE, on the schema table alone, only reloads the picture.
const char* const kLookupIndexes[] = {
    "create index if not exists indexStatus on tarvo_files(syncId, l_status, r_status, type);",
    "create index if not exists indexPending on tarvo_files(syncId) where l_status!=0;",
    "drop index if exists indexPathState;",
    "drop index if exists indexParentPath;",
    "ANALYZE sqlite_master;",
    "delete from sqlite_stat1 where tbl='tarvo_files';",
    "insert into sqlite_stat1(tbl, idx, stat) values"
    "('tarvo_files', 'sqlite_autoindex_tarvo_files_1', '1000000 1000000 2 1 1 1'),"
    "('tarvo_files', 'indexFilePath', '1000000 1'),"
    "('tarvo_files', 'indexFileId', '1000000 2'),"
    "('tarvo_files', 'indexParentId', '1000000 100'),"
    "('tarvo_files', 'indexStatus', '1000000 1000000 10 10 10'),"
    "('tarvo_files', 'indexPending', '1000 1000');",
    "ANALYZE sqlite_master;",
};
const char* const kCreateFailedFiles =
    "CREATE table failed_files(id integer PRIMARY KEY AUTOINCREMENT, type integer, fileName "
    "varchar(200),l_status integer,  parentId integer, path varchar(300), parentPath "
    "varchar(300), fileSize integer, mTime integer, flag integer)";

}  // namespace schema

namespace {

// Columns added by later versions: the check counts the table's CREATE texts
// that mention the column; the change adds it when none does.
struct Migration {
  const char* check;
  const char* change;
};

const Migration kMigrations[] = {
    {"select count(*) from sqlite_master where tbl_name='tarvo_files' and type='table' and sql "
     "like '%digest%';",
     "ALTER TABLE tarvo_files ADD COLUMN digest char(33);"},
    {"select count(*) from sqlite_master where tbl_name='tarvo_files' and type='table' and sql "
     "like '%batchId%';",
     "ALTER TABLE tarvo_files ADD COLUMN batchId integer default 0;"},
    {"select count(*) from sqlite_master where tbl_name='tarvo_files' and type='table' and sql "
     "like '%lockUser%';",
     "ALTER TABLE tarvo_files ADD COLUMN lockUser integer default 0;ALTER TABLE tarvo_files ADD "
     "COLUMN lockUserName varchar(80);"},
    {"select count(*) from sqlite_master where tbl_name='tarvo_files' and type='table' and sql "
     "like '%recordTime%';",
     "ALTER TABLE tarvo_files ADD COLUMN recordTime integer default 0;"},
};

}  // namespace

void LocalDB::createOrMigrate() {
  int64_t tables = selectNumber(
      "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=\"tarvo_files\"");
  if (tables == 0) {
    const struct {
      const char* sql;
      int exitCode;
    } steps[] = {{schema::kCreateFiles, 21},
                 {schema::kIndexPath, 22},
                 {schema::kIndexFileId, 23},
                 {schema::kIndexParentId, 24}};
    for (const auto& step : steps) {
      int rc = exec(step.sql);
      if (rc != SQLITE_OK) fatalExit(step.exitCode, "create table failed: %d\n", rc);
    }
  } else {
    for (const Migration& m : kMigrations) {
      int count = static_cast<int>(selectNumber(m.check));
      printf("count:%d\n", count);
      if (count != 0) continue;
      int rc = exec(m.change);
      if (rc != SQLITE_OK) fatalExit(27, "alter table failed: %d\n", rc);
    }
  }
  if (selectNumber("SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                   "name=\"failed_files\"") == 0)
    exec(schema::kCreateFailedFiles);
  // Only speed depends on these: a failure is told and the folder still opens.
  for (const char* sql : schema::kLookupIndexes) {
    int rc = exec(sql);
    if (rc != SQLITE_OK) printf("create index failed: %d\n", rc);
  }
}

void LocalDB::repairStates() {
  // Left over by a run that ended in the middle: a folder the cloud has
  // already created, and a download that never got its temporary file.
  int rc = exec(
      sqlFormat("UPDATE tarvo_files SET l_status=%d where l_status=%d and type=%d and fileId!=-1;"
                "UPDATE tarvo_files SET l_status=%d where l_status=%d;",
                L_SYNCED, L_TO_CREATE, TYPE_FOLDER, L_TO_DOWNLOAD, L_DOWNLOAD_NO_FILE));
  if (rc != SQLITE_OK) fatalExit(28, "repair failed: %d\n", rc);
  resetRuledoutFiles(currentSettings().extRuledOut);
}

void LocalDB::resetRuledoutFiles(const std::vector<std::string>& extensions) {
  // The extensions are LIKE patterns on purpose: "%" and "_" in them keep
  // their meaning, and letters match without regard to case.
  SqlParams patterns;
  std::string notExcluded;
  for (const std::string& ext : extensions) {
    patterns.emplace_back("%." + ext);
    notExcluded += " and fileName not like ?";
  }
  const int steps[][2] = {{L_EXCLUDED_DOWN, L_TO_DOWNLOAD}, {L_EXCLUDED_UP, L_TO_CREATE}};
  for (const auto& step : steps) {
    std::string sql =
        sqlFormat("UPDATE tarvo_files SET l_status=%d where l_status=%d", step[1], step[0]) +
        notExcluded;
    printf("resetRuledoutFiles:%s\n", sql.c_str());
    int rc = run(sql, patterns);
    if (rc != SQLITE_OK) fatalExit(28, "resetRuledoutFiles failed: %d\n", rc);
  }
}

}  // namespace tarvo
