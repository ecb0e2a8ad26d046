// Updates and reads of a path together with everything below it.
#include <sqlite3.h>
#include <stdio.h>

#include <vector>

#include "store/file_row.h"
#include "store/local_db.h"
#include "store/sql_exec.h"
#include "store/tree_pattern.h"
#include "util/fatal.h"

namespace tarvo {

namespace {

long long ll(int64_t n) { return static_cast<long long>(n); }

SqlParams treeParams(const std::string& path) {
  return {{":path", path}, {":below", belowPattern(path)}, {":deeper", grandchildPattern(path)}};
}

}  // namespace

void LocalDB::clearActionsForTree(int32_t syncId, const FileInfo& record) {
  if (record.id == -1) fatalExit(37, "record without id: %s\n", record.path.c_str());
  std::string sql =
      sqlFormat("UPDATE tarvo_files SET actions=0 where syncId=%d and ", syncId) + inTree();
  printf("SQL: %s\n", sql.c_str());
  run(sql, treeParams(record.path));
}

void LocalDB::setStatusForTree(int32_t syncId, const FileInfo& record, int status) {
  std::string sql =
      sqlFormat("UPDATE tarvo_files SET l_status=%d where syncId=%d and ", status, syncId) +
      inTree();
  printf("tmpSQL:%s\n", sql.c_str());
  run(sql, treeParams(record.path));
}

void LocalDB::markTreeToFetch(int32_t syncId, const FileInfo& record) {
  run(
         sqlFormat("UPDATE tarvo_files SET l_status=%d where syncId=%d and l_status!=%d and ",
                   L_TO_DOWNLOAD, syncId, L_LOCAL_DELETED) +
             inTree(),
         treeParams(record.path));
}

bool LocalDB::hasContentToFetchBelow(int32_t syncId, const std::string& path) {
  bool found = false;
  run(
         sqlFormat("select 1 from tarvo_files where syncId=%d and r_status=%d and l_status in "
                   "(%d,%d,%d) and ",
                   syncId, R_LIVE, L_TO_DOWNLOAD, L_REPLACE_PENDING, L_NO_LOCAL_PARENT) +
             below() + " limit 1",
         treeParams(path), [&found](sqlite3_stmt*) { found = true; });
  return found;
}

void LocalDB::listChildren(int32_t syncId, const std::string& path, const FileInfoFn& f) {
  std::vector<FileInfo> children;
  run(
         sqlFormat("select * from tarvo_files where syncId=%d and ", syncId) + directChild() +
             " order by path",
         treeParams(path), [&children](sqlite3_stmt* row) {
           children.emplace_back();
           readRowByName(row, &children.back());
         });
  for (const FileInfo& child : children) f(child);
}

void LocalDB::renamePath(int32_t syncId, const std::string& oldPath, const std::string& newPath) {
  // The rows below oldPath get the new prefix. Only a leading oldPath + "/"
  // is replaced, and the comparison is exact: replace() on every row would
  // also rewrite a path that merely contains the text further on, and LIKE
  // would take ./R/A/x for a row below ./R/a.
  std::string sql = sqlFormat(
      "UPDATE tarvo_files SET path=:newPath, batchId=0 where syncId=%d and path=:oldPath;"
      "UPDATE tarvo_files SET path=:newPrefix || substr(path, length(:oldPrefix) + 1) "
      "where syncId=%d and substr(path, 1, length(:oldPrefix))=:oldPrefix;"
      "UPDATE tarvo_files SET batchId=0 where syncId=%d and ",
      syncId, syncId, syncId);
  sql += inTree();
  SqlParams params = treeParams(newPath);
  params.emplace_back(":newPath", newPath);
  params.emplace_back(":oldPath", oldPath);
  params.emplace_back(":newPrefix", newPath + "/");
  params.emplace_back(":oldPrefix", oldPath + "/");
  run(sql, params);
}

std::vector<int64_t> LocalDB::idsOfMovedInItems(int32_t syncId, const std::string& path) {
  std::vector<std::string> tops;
  run(
         sqlFormat("select path from tarvo_files where syncId=%d and fileId>0 and "
                   "r_status=%d and l_status in (%d,%d) and ",
                   syncId, R_LIVE, L_LOCAL_RENAMED, L_LOCAL_MOVED) +
             below(),
         treeParams(path), [&tops](sqlite3_stmt* row) {
           const unsigned char* text = sqlite3_column_text(row, 0);
           if (text) tops.emplace_back(reinterpret_cast<const char*>(text));
         });
  std::vector<int64_t> ids;
  for (const std::string& top : tops)
    run(sqlFormat("select id from tarvo_files where syncId=%d and ", syncId) + inTree(),
           treeParams(top), [&ids](sqlite3_stmt* row) { ids.push_back(sqlite3_column_int64(row, 0)); });
  return ids;
}

void LocalDB::removeFile(int32_t syncId, const FileInfo& record) { removeFile(syncId, record, {}); }

void LocalDB::dropRecord(int32_t syncId, int64_t id) {
  run(sqlFormat("delete from tarvo_files where syncId=%d and id=%lld", syncId, ll(id)));
}

void LocalDB::removeFile(int32_t syncId, const FileInfo& record, const std::vector<int64_t>& keptIds) {
  if (record.fileId == -1) {
    // Never reached the cloud: it leaves the pending counts and the table.
    // A removal still to be sent for a cloud item moved in below it stays.
    if (_owner) {
      if (record.type == TYPE_FILE)
        _owner->uploadDone(syncId, record.currentVersionSize);
      else
        _owner->folderCreated(syncId);
    }
    std::string kept;
    for (int64_t id : keptIds) kept += (kept.empty() ? "" : ",") + std::to_string(id);
    run(
           sqlFormat("delete from tarvo_files where syncId=%d and ", syncId) + inTree() +
               sqlFormat(" and not (fileId>0 and l_status=%d)", L_LOCAL_DELETED) +
               (kept.empty() ? "" : " and id not in (" + kept + ")"),
           treeParams(record.path));
    return;
  }
  // Known to the cloud: the row stays, marked for deletion there; what lies
  // below a folder goes with it in the cloud's own deletion. Below a file
  // lies only what a folder that replaced it holds: that stays.
  setStatusByFileId(syncId, record.fileId, L_LOCAL_DELETED);
  if (_owner) _owner->countDelete(syncId);
  std::string sql =
      (record.type == TYPE_FILE ? ""
                                : sqlFormat("delete from tarvo_files where syncId=%d and ", syncId) +
                                      below() + ";") +
      sqlFormat("UPDATE tarvo_files SET r_status=%d where syncId=%d and fileId=%lld;", R_REMOVED,
                syncId, ll(record.fileId));
  run(sql, treeParams(record.path));
}

void LocalDB::initializeLocalDB(const FileInfo& root) {
  // Row 1 is the sync folder's root: the first row a new database stores.
  std::string sql =
      sqlFormat(
          "UPDATE tarvo_files SET actions=%d, batchId=%lld;"
          "UPDATE tarvo_files SET fileId=%lld, actions=%d, parentId=%lld, l_status=%d "
          "where id=1;"
          "UPDATE tarvo_files SET parentId=%lld where ",
          root.actions | ACT_LOCAL_GRANT, ll(root.fileId), ll(root.fileId), root.actions,
          ll(root.parentId), L_SYNCED, ll(root.fileId)) +
      directChild() + ";";
  printf("initializeLocalDB:%s\n", sql.c_str());
  run(sql, treeParams(root.path));
}

}  // namespace tarvo
