// Uploads against the emulator's web host over HTTPS: new files, known
// content, new versions, block uploads and the server's refusals. Outcomes
// are read back from the database and from the emulator's tree and log.
#include <gtest/gtest.h>
#include <jansson.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/config.h"
#include "transfer/http_uploader.h"
#include "transfer/task.h"
#include "transfer/testing/transfer_fixture.h"
#include "util/fs.h"

namespace tarvo {
namespace testing {
namespace {

using UploadTest = TransferTest;

// Runs one record through a whole pass on the calling thread; the outcome is written by the time
// it returns, so tests can read the database right after. With a single task queued no batch check
// is made, since startPass makes them only from three tasks on.
void runUpload(FakeEngine& engine, const FileInfo& record) {
  {
    // enqueue requires this mutex, but runPass locks it itself and a std::mutex is not recursive:
    // the scope has to end before the pass starts.
    std::lock_guard<std::mutex> lock(engine.runner->queueMutex());
    engine.runner->enqueue(new HTTPUploader(&engine, record, engine.runner->multi()));
  }
  engine.runner->runPass();
}

// Gives an empty string for a missing key, a null object or a value that is not a string, so a
// part that was never logged compares equal to "". The result is a copy and outlives the log
// entry.
std::string text(json_t* object, const char* key) {
  json_t* value = json_object_get(object, key);
  return json_is_string(value) ? json_string_value(value) : "";
}

// Takes one record through both kinds of upload: with fileId -1 it creates a file, and with the id
// stored by that upload it adds version 2.
TEST_F(UploadTest, NewFileThenNewVersion) {
  std::string content = randomBytes(300000, 21);
  FileInfo record = storeUpload("new file.bin", content);
  // The log is emptied after the setup, so the request counts below cover this upload alone.
  clearLog();
  runUpload(*engine, record);

  FileInfo stored = reload(record);
  ASSERT_EQ(stored.l_status, L_SYNCED);
  // The record was stored with -1; another value shows that the server's id was written back.
  ASSERT_NE(stored.fileId, -1);
  EXPECT_EQ(std::string(stored.digest), md5Of(content));
  RemoteFile remote = remoteItem(stored.fileId);
  EXPECT_EQ(remote.md5, md5Of(content));
  EXPECT_EQ(remote.size, 300000);
  json_t* pre = httpLog("/file/filePreUpload.do");
  ASSERT_EQ(json_array_size(pre), 1u);
  json_t* query = json_object_get(json_array_get(pre, 0), "query");
  EXPECT_EQ(text(query, "fileName"), "new file.bin");
  EXPECT_EQ(text(query, "folderId"), std::to_string(homeId()));
  // The array belongs to the caller, while query is borrowed from inside it, so the release comes
  // after the last look at query.
  json_decref(pre);
  json_t* post = httpLog("/file/upload.do");
  ASSERT_EQ(json_array_size(post), 1u);
  json_t* entry = json_array_get(post, 0);
  EXPECT_EQ(json_integer_value(json_object_get(json_object_get(entry, "file"), "bytes")), 300000);
  EXPECT_EQ(text(json_object_get(entry, "parts"), "sid"), config::sessionId);
  json_decref(post);
  EXPECT_EQ(engine->uploadsDone, 1);
  EXPECT_EQ(engine->status.uploaded(), 300000);

  // The same record changed locally: a new version of that file.
  std::string changed = randomBytes(1000, 22);
  ASSERT_TRUE(writeTextFile(localPath("new file.bin"), changed));
  engine->db->setStatusById(FakeEngine::kSync, stored.id, L_LOCAL_MODIFIED);
  // record is still the copy from before the first upload; the reload brings in the fileId that
  // turns this upload into a new version.
  runUpload(*engine, reload(record));
  stored = reload(record);
  EXPECT_EQ(stored.l_status, L_SYNCED);
  EXPECT_EQ(stored.currentVersion, 2);
  EXPECT_EQ(stored.latestVersion, 2);
  remote = remoteItem(stored.fileId);
  EXPECT_EQ(remote.version, 2);
  EXPECT_EQ(remote.md5, md5Of(changed));
}

// The same bytes already exist in the cloud under another name, so upload.do is still called once,
// but with the hash in place of the content.
TEST_F(UploadTest, KnownContentIsNotSentAgain) {
  std::string content = randomBytes(50000, 23);
  putRemote("elsewhere.bin", content);
  FileInfo record = storeUpload("copy.bin", content);
  clearLog();
  runUpload(*engine, record);

  FileInfo stored = reload(record);
  EXPECT_EQ(stored.l_status, L_SYNCED);
  EXPECT_EQ(remoteItem(stored.fileId).md5, md5Of(content));
  json_t* post = httpLog("/file/upload.do");
  ASSERT_EQ(json_array_size(post), 1u);
  json_t* entry = json_array_get(post, 0);
  EXPECT_EQ(json_object_get(entry, "file"), nullptr) << "no content part";
  EXPECT_EQ(text(json_object_get(entry, "parts"), "fileHash"), md5Of(content));
  json_decref(post);
  EXPECT_EQ(engine->status.uploaded(), 50000) << "counted as uploaded all the same";
}

// The content has 2 * 1048576 + 4321 = 2101473 bytes, so it takes two full blocks and a last one
// of 4321 bytes, starting at 0, 1048576 and 2097152.
TEST_F(UploadTest, LargeFileGoesUpInBlocks) {
  config::uploadBlockSize = 1048576;
  std::string content = randomBytes(2 * 1048576 + 4321, 24);
  FileInfo record = storeUpload("blocks.bin", content);
  clearLog();
  runUpload(*engine, record);

  FileInfo stored = reload(record);
  ASSERT_EQ(stored.l_status, L_SYNCED);
  EXPECT_EQ(remoteItem(stored.fileId).md5, md5Of(content));
  // The block upload is announced once for the file, not once per block.
  json_t* pre = httpLog("/file/preBlockUpload.do");
  EXPECT_EQ(json_array_size(pre), 1u);
  json_decref(pre);
  json_t* post = httpLog("/file/upload.do");
  ASSERT_EQ(json_array_size(post), 3u);
  const char* starts[] = {"0", "1048576", "2097152"};
  const long long sizes[] = {1048576, 1048576, 4321};
  for (size_t i = 0; i < 3; ++i) {
    json_t* entry = json_array_get(post, i);
    EXPECT_EQ(text(json_object_get(entry, "parts"), "start"), starts[i]);
    EXPECT_EQ(json_integer_value(json_object_get(json_object_get(entry, "file"), "bytes")),
              sizes[i]);
  }
  json_decref(post);
  EXPECT_EQ(engine->status.uploaded(), static_cast<int64_t>(content.size()));
}

// The server names the offset to go on from. The file has 2097169 bytes, so the three values are
// one below zero, one just past the end and one far beyond it.
TEST_F(UploadTest, BlockUploadStartOutsideTheFileSendsNothing) {
  config::uploadBlockSize = 1048576;
  std::string content = randomBytes(2 * 1048576 + 17, 27);
  FileInfo record = storeUpload("start.bin", content);
  for (const char* start : {"-5", "2097170", "1000000000000000"}) {
    SCOPED_TRACE(start);
    // Overwrites start in the answer to preBlockUpload.do. Each round adds one fault and uses it
    // up, which is why the upload after the loop gets an unaltered answer.
    addFault(std::string(R"({"on":"http","path":"/file/preBlockUpload.do","action":"merge","merge":{"start":)") +
             start + "}}");
    clearLog();
    runUpload(*engine, reload(record));
    EXPECT_NE(reload(record).l_status, L_SYNCED);
    json_t* post = httpLog("/file/upload.do");
    EXPECT_EQ(json_array_size(post), 0u) << "no block sent";
    json_decref(post);
    // The counter is not reset between rounds, so zero here also covers the rounds before.
    EXPECT_EQ(engine->status.uploaded(), 0);
  }
  // A sound answer again: the whole file goes up.
  runUpload(*engine, reload(record));
  FileInfo stored = reload(record);
  ASSERT_EQ(stored.l_status, L_SYNCED);
  EXPECT_EQ(remoteItem(stored.fileId).md5, md5Of(content));
}

// The content has 3145827 bytes, which makes four blocks; the last starts at 3145728 and holds 99
// bytes.
TEST_F(UploadTest, StalledBlockUploadResumesAtTheNextAttempt) {
  config::uploadBlockSize = 1048576;
  // The server gives a request without data up after 1 s, the client after 2 s.
  json_decref(emulator().control("POST", "/config", R"({"uploadStall":1})"));
  Task::setStallCheckInterval(2);
  std::string content = randomBytes(3 * 1048576 + 99, 26);
  FileInfo record = storeUpload("stalled.bin", content);
  // The first block goes through (a delay of nothing), the second stalls.
  addFault(R"({"on":"http","path":"/file/upload.do","action":"delay","ms":0})");
  // Faults for one path are used up in the order they were added, one per request. Without the
  // zero delay before it, the stall would hit the block at 0 and leave nothing to resume from.
  addFault(R"({"on":"http","path":"/file/upload.do","action":"stall","bytes":65536})");
  clearLog();
  runUpload(*engine, record);
  EXPECT_NE(reload(record).l_status, L_SYNCED);

  runUpload(*engine, reload(record));
  FileInfo stored = reload(record);
  ASSERT_EQ(stored.l_status, L_SYNCED);
  EXPECT_EQ(remoteItem(stored.fileId).md5, md5Of(content));
  // The log was cleared only before the first attempt, so it holds the requests of both, in order.
  json_t* post = httpLog("/file/upload.do");
  std::vector<std::string> starts;
  for (size_t i = 0; i < json_array_size(post); ++i)
    starts.push_back(text(json_object_get(json_array_get(post, i), "parts"), "start"));
  json_decref(post);
  // The stalled block has no parts logged; the next attempt resumes after the first block.
  EXPECT_EQ(starts, (std::vector<std::string>{"0", "", "1048576", "2097152", "3145728"}));
}

// Each row provokes one refusal, by a limit on the user, a faked answer code or an excluded name,
// and checks the stored status, the failed_files rows and what the engine was told.
TEST_F(UploadTest, RefusalsAndLimits) {
  std::string user = emulator().info("userId");
  std::string home = localPath("");
  struct Case {
    const char* name;
    const char* limits;  // for the seeded user, or null
    const char* fault;   // or null
    bool newVersion;
    int status;          // l_status afterwards
    int failedRows;      // rows added to failed_files
    // Compared with the recorded alert, which is the text and the action joined by '|': the quota
    // row expects the action "stop", the others an empty one.
    const char* alert;   // "" for none; a leading '/' is the file's path
  } cases[] = {
      {"quota.bin", R"({"quota":1})", nullptr, false, L_TO_CREATE, 0,
       "You don't have enough space on cloud.|stop"},
      {"big.bin", R"({"maxFileSize":10})", nullptr, false, L_TOO_BIG, 1,
       "/This file is too big to upload.|"},
      {"denied.bin", nullptr,
       R"({"on":"http","path":"/file/filePreUpload.do","action":"code","code":5})", true,
       L_NEWVERSION_DENIED, 0, "/: You don't have permission to upload a new version for it.|"},
      {"refused.bin", nullptr,
       R"({"on":"http","path":"/file/upload.do","action":"code","code":21})", false,
       L_UPLOAD_REFUSED, 1, ""},
      {"locked.bin", nullptr,
       R"({"on":"http","path":"/file/filePreUpload.do","action":"code","code":138})", true,
       L_LOCAL_MODIFIED, 0,
       "'/'has been locked by someone else.Please unlock it if you want to go ahead.|"},
      {"gone.bin", nullptr,
       R"({"on":"http","path":"/file/filePreUpload.do","action":"code","code":101})", false,
       L_TO_CREATE, 0, ""},
      {"~$owner.docx", nullptr, nullptr, false, L_EXCLUDED_UP, 0, ""},
  };
  // The rows share one engine and one database, so alerts, gone targets, the log and the user's
  // limits are reset each time round, and failed rows are counted as a difference.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine->alerts.clear();
    engine->goneTargets.clear();
    int rowsBefore = failedRows();
    if (c.limits) json_decref(emulator().control("POST", "/users/" + user + "/limits", c.limits));
    if (c.fault) addFault(c.fault);
    // A new version needs an existing cloud file, so those rows create one first and store the
    // record with its id.
    int64_t fileId = c.newVersion ? putRemote(c.name, "old").fileId : -1;
    // 1000 bytes exceed both the quota of 1 and the maximum file size of 10 used by the first two
    // rows.
    FileInfo record = storeUpload(c.name, randomBytes(1000, 25), fileId);
    clearLog();
    runUpload(*engine, record);
    EXPECT_EQ(reload(record).l_status, c.status);
    EXPECT_EQ(failedRows() - rowsBefore, c.failedRows);
    if (*c.alert) {
      ASSERT_EQ(engine->alerts.size(), 1u);
      std::string expected = c.alert;
      size_t slash = expected.find('/');
      // Only a slash at the very start, or right after an opening quote, stands for the path.
      // "'/'has been locked" has it at index 1 and becomes the quoted local path followed by the
      // text.
      if (slash == 0 || (slash == 1 && expected[0] == '\''))
        expected.replace(slash, 1, localPath(c.name));
      EXPECT_EQ(engine->alerts[0], expected);
    } else {
      EXPECT_TRUE(engine->alerts.empty());
    }
    EXPECT_EQ(engine->status.uploaded(), 0) << "nothing counted for a failed upload";
    if (std::string(c.name) == "locked.bin") {
      // lockedFiles is not cleared between rows; the size of 1 holds because a single row reports
      // a lock.
      ASSERT_EQ(engine->lockedFiles.size(), 1u);
      EXPECT_EQ(engine->lockedFiles[0], fileId) << "the engine hears of the lock";
    }
    std::vector<int64_t> gone;
    // The engine is told of the record by its database id, since a new file has only -1 as fileId.
    if (std::string(c.name) == "gone.bin") gone.push_back(record.id);
    EXPECT_EQ(engine->goneTargets, gone) << "the engine hears of a target the cloud no longer has";
    if (c.name[0] == '~') {
      // Reads the entries of every path, not just upload.do, so a preliminary request would be
      // noticed as well.
      json_t* all = emulator().logEntries("http");
      EXPECT_EQ(json_array_size(all), 0u) << "an excluded file is never sent";
      json_decref(all);
    }
    // Lifts the limits again; a quota of 1 left in place would also refuse the rows that follow.
    json_decref(emulator().control("POST", "/users/" + user + "/limits",
                                   R"({"quota":-1,"maxFileSize":-1})"));
  }
}

TEST_F(UploadTest, AnAnswerThatNeverComesEndsTheUpload) {
  // The body fits into the socket's buffers: all of it is sent at once, and
  // only the answer's wait can stall.
  Task::setStallCheckInterval(1);
  FileInfo record = storeUpload("unanswered.bin", randomBytes(65536, 23));
  addFault(R"({"on":"http","path":"/file/upload.do","action":"noAnswer","execute":false})");
  // Should the pass hang, stopping the engine ends it.
  std::mutex lock;
  std::condition_variable ended;
  bool passEnded = false;
  // Between here and the join only EXPECT checks may be used: an ASSERT that fails returns from
  // the test, and destroying a thread that is still joinable terminates the process.
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate also covers a pass that ends before this thread begins to wait, when the
    // notification would be missed. It is false only after 30 seconds without an end, and then the
    // stop flag makes the running transfer abort.
    if (!ended.wait_for(hold, std::chrono::seconds(30), [&] { return passEnded; })) engine->bQuit = true;
  });
  runUpload(*engine, record);
  bool stoppedByWatchdog = engine->bQuit;
  {
    // Setting the flag under the mutex keeps it from falling between the watchdog's check and its
    // wait, which would make the join last the rest of the 30 seconds.
    std::lock_guard<std::mutex> hold(lock);
    passEnded = true;
  }
  ended.notify_all();
  watchdog.join();
  EXPECT_FALSE(stoppedByWatchdog) << "the upload waited for its answer for good";
  EXPECT_NE(reload(record).l_status, L_SYNCED);
}

// The same unchanged record is passed in each time, so the count of attempts has to be kept
// outside it. The record must still be found after attempts 1 to 6 and be gone after the seventh.
TEST_F(UploadTest, MissingFileIsDroppedAtTheSeventhAttempt) {
  FileInfo record = storeUpload("vanished.bin", "x");
  ASSERT_EQ(winRemove(localPath("vanished.bin")), 0);
  for (int attempt = 1; attempt <= 7; ++attempt) {
    runUpload(*engine, record);
    FileInfo out;
    EXPECT_EQ(engine->db->getFileById(record.id, &out), attempt < 7) << attempt;
  }
}

}  // namespace
}  // namespace testing
}  // namespace tarvo
