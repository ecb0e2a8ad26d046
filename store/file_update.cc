// Updates of single tarvo_files rows, the insert, and failed_files.
#include <sqlite3.h>
#include <stdio.h>
#include <time.h>

#include "store/local_db.h"
#include "store/sql_exec.h"
#include "store/settings.h"
#include "store/tree_pattern.h"
#include "util/fatal.h"
#include "util/fs.h"
#include "util/name_rules.h"

namespace tarvo {

namespace {

long long ll(int64_t n) { return static_cast<long long>(n); }

// Updates that would otherwise hit no row (or every row) are stopped here.
void requireId(const FileInfo& record, int exitCode) {
  if (record.id == -1) fatalExit(exitCode, "record without id: %s\n", record.path.c_str());
}

}  // namespace

void LocalDB::updateFileVersion(int32_t syncId, const FileInfo& record) {
  requireId(record, 36);
  int status = isRuledOut(record.fileName, currentSettings().extRuledOut) ? L_EXCLUDED_DOWN
               : record.l_status == L_NOT_PERMITTED                       ? L_NOT_PERMITTED
                                                                          : L_TO_DOWNLOAD;
  std::string sql = sqlFormat(
      "UPDATE tarvo_files SET currentVersion=%d,currentVersionSize=%lld,latestVersion=%d, "
      "l_status=%d where syncId=%d and id=%lld",
      record.currentVersion, ll(record.currentVersionSize), record.latestVersion, status, syncId,
      ll(record.id));
  printf("SQL: %s\n", sql.c_str());
  if (exec(sql) != SQLITE_OK) return;
  if (_owner) _owner->addDownload(syncId, record.currentVersionSize);
}

void LocalDB::updateLock(int32_t syncId, const FileInfo& record) {
  std::string sql =
      sqlFormat("UPDATE tarvo_files SET lockUser=%lld, lockUserName=? where syncId=%d and id=%lld",
                ll(record.lockUser), syncId, ll(record.id));
  printf("SQL: %s\n", sql.c_str());
  run(sql, {record.lockUserName});
}

void LocalDB::updateActions(int32_t syncId, const FileInfo& record) {
  requireId(record, 37);
  std::string sql =
      sqlFormat("UPDATE tarvo_files SET actions=%d, mark=1 where syncId=%d and id=%lld",
                record.actions, syncId, ll(record.id));
  printf("SQL: %s\n", sql.c_str());
  exec(sql);
}

void LocalDB::updateFileInfo(int32_t syncId, const FileInfo& record) {
  requireId(record, 38);
  std::string sql = sqlFormat(
      "UPDATE tarvo_files SET currentVersion=%d, latestVersion=%d, fileName=?, parentId=%lld, "
      "r_status=%d, path=?, actions=%d, fileSize=%lld where syncId=%d and id=%lld",
      record.currentVersion, record.latestVersion, ll(record.parentId), record.r_status,
      record.actions, ll(record.fileSize), syncId, ll(record.id));
  printf("SQL: %s\n", sql.c_str());
  run(sql, {record.fileName, record.path});
}

int64_t LocalDB::insertFile(int32_t syncId, const FileInfo& record) {
  sqlite3_stmt* stmt = cached(kInsert);
  int index = 0;
  auto number = [stmt, &index](int64_t value) { sqlite3_bind_int64(stmt, ++index, value); };
  auto text = [stmt, &index](const std::string& value) {
    sqlite3_bind_text(stmt, ++index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  };
  // In the order of the statement's columns.
  number(syncId);
  number(record.fileId);
  number(record.type);
  number(record.fileType);
  number(record.currentVersion);
  number(record.currentVersionSize);
  number(record.latestVersion);
  number(record.ownerId);
  number(record.creatorId);
  text(record.fileName);
  number(record.l_status);
  number(record.r_status);
  number(record.parentId);
  text(record.path);
  number(record.actions);
  number(record.fileSize);
  number(record.mTime);
  number(record.mark);
  number(record.batchId);
  number(record.lockUser);
  text(record.lockUserName);

  printf("**********************fileId:%lld -- fileSize:%lld*****************\n", ll(record.fileId),
         ll(record.fileSize));
  // The connection's mutex keeps another thread's insert on this connection
  // from coming between the step and the id it gave.
  sqlite3_mutex* hold = sqlite3_db_mutex(_connection);
  sqlite3_mutex_enter(hold);
  int rc = sqlite3_step(stmt);
  int64_t id = sqlite3_last_insert_rowid(_connection);
  sqlite3_mutex_leave(hold);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (rc != SQLITE_DONE) fatalExit(41, "insertFile failed:%d-----%s\n", rc, record.path.c_str());

  if (!_owner) return id;
  if (record.type == TYPE_FILE && record.l_status == L_TO_DOWNLOAD)
    _owner->addDownload(syncId, record.currentVersionSize);
  else if (record.type == TYPE_FILE && record.l_status == L_TO_CREATE)
    _owner->addUpload(syncId, record.currentVersionSize);
  else if (record.l_status == L_TO_CREATE)
    _owner->countFolderToCreate(syncId);
  return id;
}

void LocalDB::insertFileAndMark(int32_t syncId, const std::string& absPath, FileInfo* record) {
  insertFile(syncId, *record);
  FileInfo found;
  if (!getFileByPathAndState(*record, &found)) return;
  if (record->type == TYPE_FOLDER) resetHiddenFile(absPath, found);
  record->id = found.id;
}

void LocalDB::stampRecordTime(int32_t syncId, const char* key, int64_t value) {
  exec(sqlFormat("UPDATE tarvo_files SET recordTime=%lld where syncId=%d and %s=%lld",
                 ll(time(nullptr)), syncId, key, ll(value)));
}

void LocalDB::setMTime(int32_t syncId, int64_t id, int64_t mTime) {
  exec(sqlFormat("UPDATE tarvo_files SET mTime=%lld, recordTime=%lld where syncId=%d and id=%lld",
                 ll(mTime), ll(time(nullptr)), syncId, ll(id)));
}

void LocalDB::setLocalState(int32_t syncId, int64_t id, int64_t mTime, int64_t size,
                            const char* digest) {
  exec(sqlFormat(
      "UPDATE tarvo_files SET mTime=%lld, currentVersionSize=%lld, digest=\"%s\", recordTime=%lld "
      "where syncId=%d and id=%lld",
      ll(mTime), ll(size), digestLiteral(digest).c_str(), ll(time(nullptr)), syncId, ll(id)));
}

void LocalDB::markModified(int32_t syncId, int64_t id, int64_t mTime, int64_t size,
                           const char* digest) {
  // A file never uploaded (its upload given up) goes as a new file.
  int rc = exec(sqlFormat(
      "UPDATE tarvo_files SET mTime=%lld, l_status=(case when fileId>0 then %d else %d end), "
      "currentVersionSize=%lld, digest=\"%s\", recordTime=%lld where syncId=%d and id=%lld",
      ll(mTime), L_LOCAL_MODIFIED, L_TO_CREATE, ll(size), digestLiteral(digest).c_str(),
      ll(time(nullptr)), syncId, ll(id)));
  if (rc == SQLITE_OK && _owner) _owner->addUpload(syncId, size);
}

bool LocalDB::requeueGivenUp(int32_t syncId, int64_t id) {
  std::string which = id == -1 ? "" : sqlFormat(" and id=%lld", ll(id));
  int rc = exec(sqlFormat(
      "UPDATE tarvo_files SET l_status=(case when l_status=%d then %d when fileId>0 then %d else "
      "%d end) where syncId=%d and l_status in (%d,%d)%s",
      L_DOWNLOAD_GIVEN_UP, L_TO_DOWNLOAD, L_LOCAL_MODIFIED, L_TO_CREATE, syncId, L_UPLOAD_GIVEN_UP,
      L_DOWNLOAD_GIVEN_UP, which.c_str()));
  return rc == SQLITE_OK && sqlite3_changes(_connection) > 0;
}

void LocalDB::markUploaded(int32_t syncId, const FileInfo& record) {
  if (record.type == TYPE_FILE) {
    // The version the cloud gave the new file is stored with it: without it
    // the next listing takes the file for changed in the cloud and downloads
    // it over the local copy again, losing an edit made meanwhile.
    std::string sql = sqlFormat(
        "UPDATE tarvo_files SET fileId=%lld, parentId=%lld, fileType=%d, l_status=%d, "
        "digest=\"%s\", currentVersion=%d, latestVersion=%d where id=%lld;",
        ll(record.fileId), ll(record.parentId), record.fileType, L_SYNCED,
        digestLiteral(record.digest).c_str(), record.currentVersion, record.latestVersion,
        ll(record.id));
    printf("File Uploaded SQL:%s\n", sql.c_str());
    if (exec(sql) != SQLITE_OK) return;
    stampRecordTime(syncId, "id", record.id);
    if (_owner) _owner->uploadDone(syncId, record.currentVersionSize);
    return;
  }
  // The folder's children were stored before the cloud knew the folder's
  // id: they take it as their parentId now. A cloud item renamed on its way
  // here keeps its cloud folder until the rename is sent; its move follows.
  std::string sql =
      sqlFormat(
          "UPDATE tarvo_files SET fileId=%lld, parentId=%lld, fileType=%d, l_status=%d "
          "where id=%lld;UPDATE tarvo_files SET parentId=%lld where syncId=%d and l_status!=%d "
          "and ",
          ll(record.fileId), ll(record.parentId), record.fileType, L_SYNCED, ll(record.id),
          ll(record.fileId), syncId, L_LOCAL_RENAMED) +
      directChild() + ";";
  printf("Folder Uploaded SQL:%s\n", sql.c_str());
  int rc =
      run(sql,
             {{":path", record.path},
              {":below", belowPattern(record.path)},
              {":deeper", grandchildPattern(record.path)}});
  if (rc == SQLITE_OK && _owner) _owner->folderCreated(syncId);
}

void LocalDB::markNewVersionUploaded(int32_t syncId, const FileInfo& record) {
  std::string sql = sqlFormat(
      "UPDATE tarvo_files SET l_status=%d,currentVersion=%d,latestVersion=%d, digest=\"%s\" where "
      "id=%lld and syncId=%d;",
      L_SYNCED, record.currentVersion, record.latestVersion, digestLiteral(record.digest).c_str(),
      ll(record.id), syncId);
  printf("tmpSQL:%s\n", sql.c_str());
  if (exec(sql) != SQLITE_OK) return;
  stampRecordTime(syncId, "id", record.id);
  if (_owner) _owner->uploadDone(syncId, record.currentVersionSize);
}

void LocalDB::markDownloaded(int32_t syncId, int64_t fileId, const std::string& absPath,
                             int64_t size, const char* digest, bool replaced) {
  PathStatus st;
  if (statPath(absPath, &st) != 0) return;
  std::string sql = sqlFormat(
      "UPDATE tarvo_files SET mTime=%lld, l_status=%d, digest=\"%s\" where syncId=%d and "
      "fileId=%lld;",
      ll(st.writeTime), replaced ? L_SYNCED : L_REPLACE_PENDING, digestLiteral(digest).c_str(),
      syncId, ll(fileId));
  printf("%s\n", sql.c_str());
  printf("before SQLITE3_EXEC...\n");
  int rc = exec(sql);
  printf("after SQLITE3_EXEC...\n");
  if (rc == SQLITE_OK) stampRecordTime(syncId, "fileId", fileId);
  if (rc == SQLITE_OK && _owner) _owner->downloadDone(syncId, size);
}

void LocalDB::setStatusAndDigest(int32_t syncId, const FileInfo& record, int status) {
  exec(sqlFormat("UPDATE tarvo_files SET l_status=%d, digest=\"%s\" where syncId=%d and id=%lld",
                 status, digestLiteral(record.digest).c_str(), syncId, ll(record.id)));
}

bool LocalDB::markLanded(int32_t syncId, int64_t id, int64_t mTime, int64_t size,
                         const char* digest) {
  int rc = exec(sqlFormat(
      "UPDATE tarvo_files SET l_status=%d, mTime=%lld, digest=\"%s\", recordTime=%lld where "
      "syncId=%d and id=%lld",
      L_SYNCED, ll(mTime), digestLiteral(digest).c_str(), ll(time(nullptr)), syncId, ll(id)));
  if (rc != SQLITE_OK) return false;
  if (_owner) _owner->downloadDone(syncId, size);
  return true;
}

void LocalDB::unmarkLanded(int32_t syncId, const FileInfo& before) {
  int rc = exec(sqlFormat(
      "UPDATE tarvo_files SET l_status=%d, mTime=%lld, digest=\"%s\", recordTime=%lld where "
      "syncId=%d and id=%lld",
      before.l_status, ll(before.mTime), digestLiteral(before.digest).c_str(), ll(before.recordTime),
      syncId, ll(before.id)));
  if (rc == SQLITE_OK && _owner) _owner->addDownload(syncId, before.currentVersionSize);
}

int LocalDB::setStatusByFileId(int32_t syncId, int64_t fileId, int status) {
  return exec(sqlFormat("UPDATE tarvo_files SET l_status=%d where syncId=%d and fileId=%lld",
                        status, syncId, ll(fileId)));
}

bool LocalDB::markMoveSent(int32_t syncId, const FileInfo& sent, int next) {
  std::string sql = sqlFormat(
      "UPDATE tarvo_files SET l_status=%d where syncId=%d and fileId=%lld and parentId=%lld "
      "and l_status in (%d, %d) and path=:path",
      next, syncId, ll(sent.fileId), ll(sent.parentId), L_LOCAL_RENAMED, L_LOCAL_MOVED);
  return run(sql, {{":path", sent.path}}) == SQLITE_OK &&
         sqlite3_changes(_connection) > 0;
}

bool LocalDB::withdrawRemoval(int32_t syncId, int64_t fileId) {
  return exec(sqlFormat("UPDATE tarvo_files SET l_status=%d, r_status=%d where syncId=%d and "
                        "fileId=%lld and l_status=%d",
                        L_TO_DOWNLOAD, R_LIVE, syncId, ll(fileId), L_LOCAL_DELETED)) ==
             SQLITE_OK &&
         sqlite3_changes(_connection) > 0;
}

void LocalDB::setStatusById(int32_t syncId, int64_t id, int status) {
  exec(sqlFormat("UPDATE tarvo_files SET l_status=%d where syncId=%d and id=%lld", status, syncId,
                 ll(id)));
}

void LocalDB::adjustParent(int32_t syncId, const std::string& path, int64_t parentId) {
  int rc = run(
                  sqlFormat("UPDATE tarvo_files SET parentId=%lld where syncId=%d and path=?",
                            ll(parentId), syncId),
                  {path});
  if (rc != SQLITE_OK) printf("Failed to adjustParent, code=%d\n", rc);
}

void LocalDB::adjustFileInfo(int64_t id, int64_t parentId) {
  std::string sql = sqlFormat("UPDATE tarvo_files SET type=%d, parentId=%lld where id=%lld;",
                              TYPE_FOLDER, ll(parentId), ll(id));
  printf("ADJUST-FILEINFO:%s\n", sql.c_str());
  int rc = exec(sql);
  if (rc != SQLITE_OK) printf("Failed to adjustFileInfo, code=%d\n", rc);
}

void LocalDB::deleteByFileId(int32_t syncId, int64_t fileId) {
  exec(sqlFormat("delete from tarvo_files where syncId=%d and fileId=%lld", syncId, ll(fileId)));
}

void LocalDB::addFailedFile(const FileInfo& record, const std::string& path, int status, int flag) {
  run(
         sqlFormat("INSERT into failed_files(type, fileName, l_status, parentId, path, fileSize, "
                   "mTime, flag) VALUES(%d, ?, %d, %lld, ?, %lld, %lld, %d)",
                   TYPE_FILE, status, ll(record.parentId), ll(record.currentVersionSize),
                   ll(record.mTime), flag),
         {record.fileName, path});
  if (_owner) _owner->addFailure();
}

}  // namespace tarvo
