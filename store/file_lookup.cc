// Reading tarvo_files: single-row lookups, lists, counts and sums.
#include <sqlite3.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "store/file_row.h"
#include "store/local_db.h"
#include "store/sql_exec.h"
#include "util/fatal.h"

namespace tarvo {

namespace {

void bindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  // The text outlives the statement's use: it is reset before we return.
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

}  // namespace

bool LocalDB::getFileByFileId(int32_t syncId, int64_t fileId, FileInfo* out) {
  sqlite3_stmt* stmt = cached(kByFileId);
  sqlite3_bind_int64(stmt, 1, syncId);
  sqlite3_bind_int64(stmt, 2, fileId);
  printf("0:--------------\n");
  bool found = lookupOne(stmt, out);
  printf("1:--------------\n");
  return found;
}

bool LocalDB::getLiveFileByFileId(int32_t syncId, int64_t fileId, FileInfo* out) {
  *out = FileInfo();
  // Rows are read by name into the same record, so the last one wins.
  int rc = run(
                  sqlFormat("select * from tarvo_files where syncId=%d and fileId=%lld and "
                            "r_status=0",
                            syncId, static_cast<long long>(fileId)),
                  {}, [out](sqlite3_stmt* row) { readRowByName(row, out); });
  if (rc == SQLITE_BUSY) fatalExit(30, "getLiveFileByFileId: database is busy\n");
  return out->found();
}

bool LocalDB::getFileById(int64_t id, FileInfo* out) {
  sqlite3_stmt* stmt = cached(kById);
  sqlite3_bind_int64(stmt, 1, id);
  return lookupOne(stmt, out);
}

bool LocalDB::getFileByPath(const std::string& path, int64_t parentId, FileInfo* out) {
  sqlite3_stmt* stmt;
  if (parentId == -1) {
    stmt = cached(kByPath);
    bindText(stmt, 1, path);
  } else {
    stmt = cached(kByParentAndPath);
    sqlite3_bind_int64(stmt, 1, parentId);
    bindText(stmt, 2, path);
  }
  return lookupOne(stmt, out);
}

bool LocalDB::getFileByPathAndState(const FileInfo& record, FileInfo* out) {
  sqlite3_stmt* stmt = cached(kByPathAndState);
  bindText(stmt, 1, record.path);
  sqlite3_bind_int64(stmt, 2, record.r_status);
  sqlite3_bind_int64(stmt, 3, record.l_status);
  sqlite3_bind_int64(stmt, 4, record.fileId);
  return lookupOne(stmt, out);
}

void LocalDB::getFilesByPath(int32_t syncId, const std::string& path, const FileInfoFn& f) {
  sqlite3_stmt* stmt = cached(kFilesByPath);
  sqlite3_bind_int64(stmt, 1, syncId);
  bindText(stmt, 2, path);
  // Collected first: f may use this connection's cached statements, this
  // one included.
  std::vector<FileInfo> records;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    records.emplace_back();
    readRowByPosition(stmt, &records.back());
  }
  if (rc != SQLITE_DONE) fatalExit(20, "2: can't get Data:%d\n", rc);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (const FileInfo& record : records) f(record);
}

void LocalDB::listFoldersToFetch(int32_t syncId, const FileInfoFn& f) {
  listByName(sqlFormat("select * from tarvo_files where syncId=%d and l_status=%d and type=2 and "
                       "r_status=0 order by path",
                       syncId, L_TO_DOWNLOAD),
             f);
}

void LocalDB::listFilesToFetch(int32_t syncId, const FileInfoFn& f) {
  listByName(sqlFormat("select * from tarvo_files where syncId=%d and (l_status=%d or "
                       "l_status=%d) and type=1 and r_status=0",
                       syncId, L_TO_DOWNLOAD, L_REPLACE_PENDING),
             f);
}

void LocalDB::listWaitingForParent(int32_t syncId, const FileInfoFn& f) {
  listByName(sqlFormat("select * from tarvo_files where syncId=%d and l_status=%d and r_status=0 "
                       "order by path",
                       syncId, L_NO_LOCAL_PARENT),
             f);
}

void LocalDB::listKeptForHidden(int32_t syncId, const FileInfoFn& f) {
  // Not by fileId: every item waiting to be created has -1 there.
  listByName(sqlFormat("select * from tarvo_files where syncId=%d and l_status=%d and +fileId=-1 and "
                       "type<>%d",
                       syncId, L_NOT_PERMITTED, TYPE_FILE),
             f);
}

void LocalDB::listFolderRemovalsToSend(int32_t syncId, const FileInfoFn& f) {
  listByName(sqlFormat("select * from tarvo_files where syncId=%d and type=%d and l_status=%d and "
                       "fileId>0",
                       syncId, TYPE_FOLDER, L_LOCAL_DELETED),
             f);
}

int LocalDB::countFilesToFetch(int32_t syncId) {
  return static_cast<int>(selectNumber(sqlFormat(
      "select count(*) from tarvo_files where syncId=%d and l_status=%d and type=1 and r_status=0",
      syncId, L_TO_DOWNLOAD)));
}

int64_t LocalDB::sumFilesToFetch(int32_t syncId) {
  std::string sql = sqlFormat(
      "select COALESCE(sum(currentVersionSize),0) from tarvo_files where syncId=%d and "
      "l_status=%d and type=1 and r_status=0",
      syncId, L_TO_DOWNLOAD);
  printf("selectSQL:%s\n", sql.c_str());
  return selectNumber(sql);
}

void LocalDB::listItemsToCreate(int32_t syncId, const FileInfoFn& f) {
  int rc = listByName(sqlFormat("select * from tarvo_files where syncId=%d and r_status=0 and "
                                "l_status=%d order by path",
                                syncId, L_TO_CREATE),
                      f);
  if (rc != SQLITE_OK) fatalExit(34, "listItemsToCreate failed: %d\n", rc);
}

int LocalDB::countFilesToUpload(int32_t syncId) {
  return static_cast<int>(selectNumber(
      sqlFormat("select count(*) from tarvo_files where syncId=%d and l_status in (%d,%d) and "
                "type=1 and r_status=0",
                syncId, L_TO_CREATE, L_LOCAL_MODIFIED)));
}

int64_t LocalDB::sumFilesToUpload(int32_t syncId) {
  std::string sql = sqlFormat(
      "select COALESCE(sum(currentVersionSize),0) from tarvo_files where syncId=%d and l_status "
      "in (%d,%d) and type=1 and r_status=0",
      syncId, L_TO_CREATE, L_LOCAL_MODIFIED);
  printf("selectSQL:%s\n", sql.c_str());
  return selectNumber(sql);
}

int LocalDB::countFoldersToCreate(int32_t syncId) {
  return static_cast<int>(selectNumber(
      sqlFormat("select count(*) from tarvo_files where syncId=%d and l_status in (%d) and "
                "type=2 and r_status=0",
                syncId, L_TO_CREATE)));
}

int LocalDB::countPendingDeletes(int32_t syncId) {
  return static_cast<int>(selectNumber(
      sqlFormat("select count(*) from tarvo_files where syncId=%d and l_status=%d and r_status=0",
                syncId, L_LOCAL_DELETED)));
}

int LocalDB::countPendingRenames(int32_t syncId) {
  return static_cast<int>(selectNumber(
      sqlFormat("select count(*) from tarvo_files where syncId=%d and l_status=%d and r_status=0",
                syncId, L_LOCAL_RENAMED)));
}

bool LocalDB::hasPathsNotInCloud(int32_t syncId) {
  std::string states;
  for (int s : kPathsNotInCloud) states += (states.empty() ? "" : ",") + std::to_string(s);
  return selectNumber(sqlFormat("select exists(select 1 from tarvo_files where syncId=%d and "
                                "l_status in (%s))",
                                syncId, states.c_str())) != 0;
}

bool LocalDB::hasRowsBesides(int32_t syncId, int64_t id) {
  return selectNumber(sqlFormat(
             "select exists(select 1 from tarvo_files where syncId=%d and id!=%lld)", syncId,
             static_cast<long long>(id))) != 0;
}

void LocalDB::listChangedFiles(int32_t syncId, const FileInfoFn& f) {
  int rc =
      listByName(sqlFormat("select * from tarvo_files where syncId=%d and l_status!=0", syncId), f);
  if (rc != SQLITE_OK) fatalExit(35, "listChangedFiles failed: %d\n", rc);
}

void LocalDB::getUnmarkedFiles(int32_t syncId, const std::set<int64_t>& ids, const FileInfoFn& f) {
  clock_t start = clock();
  // The ids of the folder's rows are read first, so that the statement lists
  // whichever is shorter: the rows not met (after a scan, usually a few) or
  // the ids met. Both name the same rows; a list of every id met, one per
  // item of the folder, costs more to parse and run than the scan itself.
  // The two are compared in one pass over both in order: a search of the
  // set for each row, at a million rows, misses the processor's caches at
  // nearly every step and costs more than the sort.
  std::vector<int64_t> stored, unmet;
  run(sqlFormat("select id from tarvo_files where syncId=%d", syncId), {},
         [&](sqlite3_stmt* row) { stored.push_back(sqlite3_column_int64(row, 0)); });
  std::sort(stored.begin(), stored.end());
  std::set_difference(stored.begin(), stored.end(), ids.begin(), ids.end(),
                      std::back_inserter(unmet));
  stored = std::vector<int64_t>();
  std::string sql = "select * from tarvo_files where syncId=" + std::to_string(syncId);
  const bool byUnmet = unmet.size() < ids.size();
  if (byUnmet) {
    sql += " and id in (";
    for (int64_t id : unmet) sql += std::to_string(id) + ",";
  } else {
    sql += " and id not in (";
    for (int64_t id : ids) sql += std::to_string(id) + ",";
  }
  if (sql.back() == ',') sql.pop_back();
  sql += ") order by path";
  if (!byUnmet || !unmet.empty()) listByName(sql, f);
  printf("getUnmarkedFiles finished, %f elapse\n",
         static_cast<double>(clock() - start) / CLOCKS_PER_SEC);
}

int LocalDB::countFailedItems(int32_t syncId) {
  // A cloud item not permitted here is the cloud's choice, not a fault; a
  // folder of that state without a cloud item is one the cloud removed and
  // this side keeps for hidden items: the trees differ while it stands.
  return static_cast<int>(selectNumber(sqlFormat(
      "select count(*) from tarvo_files where syncId=%d and l_status in (%d,%d,%d,%d,%d,%d,%d,%d,%d,"
      "%d,%d) and (l_status<>%d or (fileId=-1 and type<>%d))",
      syncId, L_UPLOAD_GIVEN_UP, L_DOWNLOAD_GIVEN_UP, L_UPLOAD_REFUSED, L_TOO_BIG, L_DELETE_DENIED,
      L_DELETE_REFUSED, L_RENAME_DENIED, L_MOVE_DENIED, L_RENAME_REFUSED, L_MOVE_REFUSED,
      L_NOT_PERMITTED, L_NOT_PERMITTED, TYPE_FILE)));
}

int LocalDB::countFailedFiles() {
  return static_cast<int>(selectNumber("select count(*) from failed_files"));
}

}  // namespace tarvo
