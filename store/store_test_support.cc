/*
 * Sets up a LocalDB in a temporary data folder with process-wide configuration to match, and lets
 * tests look at the results from outside. The owner logs its calls as text, and a separate SQLite
 * connection reads and writes database files directly. Output printed by the database is captured
 * to keep it out of the test log. Configuration and settings are global, so the fixture sets them
 * before opening the database and puts them back after closing it.
 */
#include "store/store_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>

#include "util/config.h"
#include "store/settings.h"

namespace tarvo {

void RecordingOwner::record(const char* name, int32_t syncId, int64_t bytes) {
  std::string call = std::string(name) + "(" + std::to_string(syncId);
  // A negative count means the call has none: "countDelete(7)", but "addDownload(7,0)" for an
  // empty file.
  if (bytes >= 0) call += "," + std::to_string(bytes);
  calls.push_back(call + ")");
}

std::string captureOutput(const std::function<void()>& body) {
  // Text still buffered from earlier would otherwise land in the capture. googletest allows one
  // capture of stdout at a time, so body must not capture again, through idOf for instance.
  fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

FileInfo makeItem(int type, const std::string& path, int l_status, int64_t fileId, int64_t size) {
  FileInfo info;
  info.syncId = 7;
  info.type = type;
  info.path = path;
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path becomes the name.
  info.fileName = path.substr(path.rfind('/') + 1);
  info.l_status = l_status;
  info.fileId = fileId;
  info.currentVersionSize = size;
  info.fileSize = size;
  info.parentId = 1;
  info.actions = 0x1ff;
  return info;
}

sqlite3* rawConnection(LocalDB& db) { return db._connection; }

StoreTest::StoreTest() {
  config::dataDir = dir.path();
  config::hiddenFileName = ".tarvo";
  resetSettings();
  db = std::make_unique<LocalDB>(kSync, &owner);
  captureOutput([this] { db->openAndMigrate(true); });
}

StoreTest::~StoreTest() {
  // Closed first, while the settings, the owner and the folder it was opened with still exist.
  db.reset();
  resetSettings();
  config::resetConfig();
}

int64_t StoreTest::idOf(const std::string& path) {
  FileInfo found;
  // Each row overwrites found, so with several rows for the path the last one counts.
  captureOutput(
      [&] { db->getFilesByPath(kSync, path, [&found](const FileInfo& r) { found = r; }); });
  return found.id;
}

DirectDB::DirectDB(const std::string& path) {
  EXPECT_EQ(
      sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
      SQLITE_OK);
  // Waits up to two minutes for a lock held by another connection before reporting busy.
  sqlite3_busy_timeout(_db, 120000);
}

DirectDB::~DirectDB() { sqlite3_close_v2(_db); }

void DirectDB::exec(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
  sqlite3_free(error);
}

std::vector<std::string> DirectDB::rows(const std::string& sql) {
  std::vector<std::string> result;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  // EXPECT_EQ does not stop the function, so after a failed prepare stmt is null and the result
  // stays empty.
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string line;
    for (int c = 0; c < sqlite3_column_count(stmt); c++) {
      const unsigned char* text = sqlite3_column_text(stmt, c);
      if (c) line += "|";
      line += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    result.push_back(line);
  }
  sqlite3_finalize(stmt);
  return result;
}

std::string DirectDB::one(const std::string& sql) {
  std::vector<std::string> r = rows(sql);
  return r.empty() ? std::string() : r[0];
}

}  // namespace tarvo

namespace tarvo {

std::string DirectDB::quote(const std::string& text) {
  // %Q adds the outer quotes and doubles inner ones: it's becomes 'it''s'.
  char* quoted = sqlite3_mprintf("%Q", text.c_str());
  std::string result = quoted;
  sqlite3_free(quoted);
  return result;
}

void createHostTables(const std::string& mainDbPath) {
  // The temporary connection closes at the end of this statement.
  DirectDB(mainDbPath).exec(
      "CREATE TABLE settings(key TEXT, value TEXT);"
      "CREATE TABLE syncFolders(id INTEGER, localPath TEXT, fileInfo TEXT, exludeIds TEXT,"
      " status INTEGER, firstSyncTime INTEGER, createTime INTEGER, syncType INTEGER,"
      " account TEXT, enterpriseId INTEGER, fileId INTEGER, name TEXT, lastSyncTime INTEGER,"
      " lastParseTime INTEGER);"
      "CREATE TABLE user(id INTEGER);"
      "INSERT INTO settings VALUES('syncTimeInterval', '0');");
}

}  // namespace tarvo
