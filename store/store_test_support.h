// Helpers for the store's tests: a recording owner, a child-process runner
// for exit codes, and a direct look into a database file.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "store/local_db_owner.h"

typedef struct sqlite3 sqlite3;

namespace tarvo {

// The owner of a test connection: records every call as text.
class RecordingOwner : public LocalDBOwner {
 public:
  int64_t rootFileId() override { return root; }
  std::string uniqueId() override { return unique; }
  void addFailure() override { calls.push_back("addFailure"); }
  void addDownload(int32_t syncId, int64_t bytes) override { record("addDownload", syncId, bytes); }
  void addUpload(int32_t syncId, int64_t bytes) override { record("addUpload", syncId, bytes); }
  void downloadDone(int32_t syncId, int64_t bytes) override { record("downloadDone", syncId, bytes); }
  void uploadDone(int32_t syncId, int64_t bytes) override { record("uploadDone", syncId, bytes); }
  void countFolderToCreate(int32_t syncId) override { record("countFolderToCreate", syncId); }
  void folderCreated(int32_t syncId) override { record("folderCreated", syncId); }
  void countDelete(int32_t syncId) override { record("countDelete", syncId); }

  int64_t root = 900;
  std::string unique = "42_7_1600000000";
  std::vector<std::string> calls;  // "addDownload(7,100)", "countDelete(7)", ...

 private:
  void record(const char* name, int32_t syncId, int64_t bytes = -1);
};

// Runs body in a forked child with its standard output on a pipe; returns
// the exit code (-1 when it did not exit normally) and what it printed.
struct ChildResult {
  int code;
  std::string output;
};
ChildResult runChild(const std::function<void()>& body);

// A second, independent connection to a database file for checking what the
// store wrote. Rows come back as "a|b|c" texts, nulls as "NULL".
class DirectDB {
 public:
  explicit DirectDB(const std::string& path);
  ~DirectDB();
  void exec(const std::string& sql);  // fails the test on an error
  std::vector<std::string> rows(const std::string& sql);
  std::string one(const std::string& sql);  // the first row, "" when none

 private:
  sqlite3* _db = nullptr;
};

}  // namespace tarvo
