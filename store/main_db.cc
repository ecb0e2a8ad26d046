// The host's main database: settings, syncFolders and user.
//
// Only direct statements: the main connection is shared by the script thread
// and the handlers' threads, and has no cached statement to fight over.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

#include "util/config.h"
#include "store/local_db.h"
#include "store/settings.h"
#include "store/sql_exec.h"
#include "util/fatal.h"

namespace tarvo {

namespace {

long long ll(int64_t n) { return static_cast<long long>(n); }

struct SettingValue {
  bool found = false;  // a row was there; the last one wins
  std::string text;    // a null value reads as empty text, so as 0
};

SettingValue readSetting(sqlite3* db, const char* sql, int exitCode) {
  SettingValue value;
  int rc = runSql(db, sql, {}, [&value](sqlite3_stmt* row) {
    value.found = true;
    value.text = columnString(row, 0);
  });
  if (rc != SQLITE_OK) fatalExit(exitCode, "Can't read setting: %d\n", rc);
  return value;
}

}  // namespace

void LocalDB::loadSettings() {
  sqlite3* db = _connection;
  SettingValue interval =
      readSetting(db, "select value from settings where key='syncTimeInterval'", 45);
  SettingValue replace =
      readSetting(db, "select value from settings where key='replaceStrategy'", 46);
  // Read for their exit codes only: deletions are always handled one way.
  readSetting(db, "select value from settings where key='localDeleteStrategy'", 47);
  readSetting(db, "select value from settings where key='remoteDeleteStrategy'", 48);
  SettingValue ext = readSetting(db, "select value from settings where key='extRuledOut'", 49);
  SettingValue guardCount =
      readSetting(db, "select value from settings where key='deleteGuardCount'", 49);
  SettingValue guardShare =
      readSetting(db, "select value from settings where key='deleteGuardShare'", 49);
  SettingValue guardMax = readSetting(db, "select value from settings where key='deleteGuardMax'", 49);

  // One step under the settings lock: readers see the old record or the new
  // one, never a half-loaded one.
  Settings loaded;
  updateSettings([&](Settings* record) {
    if (interval.found)
      record->syncTimeInterval = static_cast<float>(strtod(interval.text.c_str(), nullptr));
    if (replace.found)
      record->replaceStrategy = static_cast<int>(strtol(replace.text.c_str(), nullptr, 10));
    record->localDeleteStrategy = 0;
    record->remoteDeleteStrategy = 0;
    record->extRuledOut = parseExtRuledOut(ext.text);
    Settings defaults;
    auto number = [](const SettingValue& value, int otherwise) {
      return value.found ? static_cast<int>(strtol(value.text.c_str(), nullptr, 10)) : otherwise;
    };
    record->deleteGuardCount = number(guardCount, defaults.deleteGuardCount);
    record->deleteGuardShare = number(guardShare, defaults.deleteGuardShare);
    record->deleteGuardMax = number(guardMax, defaults.deleteGuardMax);
    loaded = *record;
  });
  printf("--%d--%d--%d--%f--\n", loaded.replaceStrategy, loaded.localDeleteStrategy,
         loaded.remoteDeleteStrategy, loaded.syncTimeInterval);
  for (const std::string& e : loaded.extRuledOut) printf("extRuledOut:%s\n", e.c_str());
}

std::string LocalDB::getSessionId() {
  return readSetting(_connection, "select value from settings where key=\"sessionId\"", 49).text;
}

int64_t LocalDB::getUserId() {
  int64_t id = 0;
  run("select id from user", {},
         [&id](sqlite3_stmt* row) { id = columnInt64(row, 0); });
  return id;
}

void LocalDB::getSyncFoldersWhere(const std::string& sql, const SyncFolderFn& f) {
  std::vector<SyncFolder> active;
  run(sql, {}, [&active](sqlite3_stmt* row) {
    SyncFolder folder;
    folder.id = columnInt32(row, 0);
    folder.localPath = columnString(row, 1);
    folder.rootInfo = fileInfoFromJsonText(columnString(row, 2));
    folder.excludeIds = parseExcludeIds(columnString(row, 3));
    folder.status = columnInt32(row, 4);
    folder.firstSyncTime = columnInt64(row, 5);
    folder.createTime = columnInt64(row, 6);
    folder.syncType = columnInt32(row, 7);
    printf("firstSeq:%lld, createTime:%lld\n", ll(folder.firstSyncTime), ll(folder.createTime));
    if (folder.status == 0) active.push_back(folder);
  });
  // f starts a whole sync folder; the statement is done by then, so the
  // host can write db.sqlite meanwhile.
  for (const SyncFolder& folder : active) f(folder);
}

void LocalDB::getSyncFolders(const SyncFolderFn& f) {
  getSyncFoldersWhere(
      sqlFormat("select id, localPath,fileInfo,exludeIds,status, firstSyncTime, createTime, "
                "syncType from syncFolders where account=\"%lld\" and enterpriseId=%d and fileId "
                "!= 0",
                static_cast<long long>(config::account), config::enterpriseId),
      f);
}

void LocalDB::getSyncFolderById(int32_t id, const SyncFolderFn& f) {
  getSyncFoldersWhere(sqlFormat("select id, localPath,fileInfo, exludeIds, status, firstSyncTime, "
                                "createTime, syncType from syncFolders where id=%d",
                                id),
                      f);
}

void LocalDB::updateSyncFolder(int32_t id, int64_t fileId, const FileInfo& rootInfo,
                               bool withLastSyncTime) {
  std::string json = fileInfoToJson(rootInfo);
  if (withLastSyncTime)
    run(
           "UPDATE syncFolders SET fileId=?, name=?, fileInfo=?, lastSyncTime=? where id=?",
           {fileId, rootInfo.fileName, json, rootInfo.ctime, int64_t{id}});
  else
    run("UPDATE syncFolders SET fileId=?, name=?, fileInfo=? where id=?",
           {fileId, rootInfo.fileName, json, int64_t{id}});
}

int64_t LocalDB::getLastSyncTime(int32_t id) {
  return selectNumber(sqlFormat("select lastSyncTime from syncFolders where id=%d", id));
}

void LocalDB::setLastSyncTime(int32_t id, int64_t t) {
  exec(sqlFormat("update syncFolders set lastSyncTime=%lld where id=%d;", ll(t), id));
}

void LocalDB::setFirstSyncTime(int32_t id, int64_t t) {
  exec(sqlFormat("update syncFolders set firstSyncTime=%lld where id=%d", ll(t), id));
}

int64_t LocalDB::getLastParseTime(int32_t id) {
  return selectNumber(sqlFormat("select lastParseTime from syncFolders where id=%d", id));
}

void LocalDB::setLastParseTime(int32_t id, int64_t t) {
  exec(sqlFormat("update syncFolders set lastParseTime=%lld where id=%d", ll(t), id));
}

}  // namespace tarvo
