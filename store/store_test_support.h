// Helpers for the store's tests: a recording owner, a child-process runner
// for exit codes, and a direct look into a database file.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/file_info.h"
#include "store/local_db.h"
#include "store/local_db_owner.h"
#include "util/test_dir.h"

typedef struct sqlite3 sqlite3;

namespace tarvo {

// The owner of a test connection: records every call as text.
class RecordingOwner : public LocalDBOwner {
 public:
  int64_t rootFileId() override { return root; }
  std::string uniqueId() override { return unique; }
  std::string syncRoot() const override { return syncFolder; }
  void addFailure() override { calls.push_back("addFailure"); }
  void addDownload(int32_t syncId, int64_t bytes) override { record("addDownload", syncId, bytes); }
  void addUpload(int32_t syncId, int64_t bytes) override { record("addUpload", syncId, bytes); }
  void downloadDone(int32_t syncId, int64_t bytes) override {
    record("downloadDone", syncId, bytes);
  }
  void uploadDone(int32_t syncId, int64_t bytes) override { record("uploadDone", syncId, bytes); }
  void countFolderToCreate(int32_t syncId) override { record("countFolderToCreate", syncId); }
  void folderCreated(int32_t syncId) override { record("folderCreated", syncId); }
  void countDelete(int32_t syncId) override { record("countDelete", syncId); }

  int64_t root = 900;
  std::string unique = "42_7_1600000000";
  std::string syncFolder;  // empty: markers are written where their path leads
  std::vector<std::string> calls;  // "addDownload(7,100)", "countDelete(7)", ...

 private:
  void record(const char* name, int32_t syncId, int64_t bytes = -1);
};


// What body printed on standard output.
std::string captureOutput(const std::function<void()>& body);

// A record as the scans and the merge would store it.
FileInfo makeItem(int type, const std::string& path, int l_status, int64_t fileId = -1,
                  int64_t size = 0);

// A fresh data folder with the database of sync folder 7 opened with its
// schema, owned by a RecordingOwner. The marker files are named ".tarvo".
class StoreTest : public ::testing::Test {
 protected:
  static constexpr int32_t kSync = 7;
  StoreTest();
  ~StoreTest() override;
  // The row id of the stored row with that path (-1 when none).
  int64_t idOf(const std::string& path);

  TestDir dir;
  RecordingOwner owner;
  std::unique_ptr<LocalDB> db;
};

// The connection of db, for what no operation of LocalDB does (a page
// limit, say). REQUIRES: db is open.
sqlite3* rawConnection(LocalDB& db);

// The host's tables of db.sqlite (settings, syncFolders, user) as the host
// creates them, with an immediate sync interval.
void createHostTables(const std::string& mainDbPath);

// A second, independent connection to a database file for checking what the
// store wrote. Rows come back as "a|b|c" texts, nulls as "NULL".
class DirectDB {
 public:
  explicit DirectDB(const std::string& path);
  ~DirectDB();
  void exec(const std::string& sql);  // fails the test on an error
  std::vector<std::string> rows(const std::string& sql);
  std::string one(const std::string& sql);            // the first row, "" when none
  static std::string quote(const std::string& text);  // an SQL string literal

 private:
  sqlite3* _db = nullptr;
};

}  // namespace tarvo
