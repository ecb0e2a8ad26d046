// Updates of a path together with everything below it.
#include <sqlite3.h>
#include <stdio.h>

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
  runSql(_connection, sql, treeParams(record.path));
}

void LocalDB::setStatusForTree(int32_t syncId, const FileInfo& record, int status) {
  std::string sql =
      sqlFormat("UPDATE tarvo_files SET l_status=%d where syncId=%d and ", status, syncId) +
      inTree();
  printf("tmpSQL:%s\n", sql.c_str());
  runSql(_connection, sql, treeParams(record.path));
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
  runSql(_connection, sql, params);
}

void LocalDB::removeFile(int32_t syncId, const FileInfo& record) {
  if (record.fileId == -1) {
    // Never reached the cloud: it leaves the pending counts and the table.
    if (_owner) {
      if (record.type == TYPE_FILE)
        _owner->uploadDone(syncId, record.currentVersionSize);
      else
        _owner->folderCreated(syncId);
    }
    runSql(_connection, sqlFormat("delete from tarvo_files where syncId=%d and ", syncId) + inTree(),
           treeParams(record.path));
    return;
  }
  // Known to the cloud: the row stays, marked for deletion there; what lies
  // below goes with it in the cloud's own deletion.
  setStatusByFileId(syncId, record.fileId, L_LOCAL_DELETED);
  if (_owner) _owner->countDelete(syncId);
  std::string sql =
      sqlFormat("delete from tarvo_files where syncId=%d and ", syncId) + below() +
      sqlFormat(";UPDATE tarvo_files SET r_status=%d where syncId=%d and fileId=%lld;", R_REMOVED,
                syncId, ll(record.fileId));
  runSql(_connection, sql, treeParams(record.path));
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
  runSql(_connection, sql, treeParams(root.path));
}

}  // namespace tarvo
