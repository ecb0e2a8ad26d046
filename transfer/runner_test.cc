// The runner over one multi handle against the emulator: batch token checks
// before a pass, several transfers at once, the completed-uploads report and
// the pending-download scan.
#include <gtest/gtest.h>
#include <jansson.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "util/config.h"
#include "transfer/http_downloader.h"
#include "transfer/http_uploader.h"
#include "transfer/testing/transfer_fixture.h"
#include "util/fs.h"

namespace tarvo {
namespace testing {
namespace {

using RunnerTest = TransferTest;

// Matches may overlap, since the search resumes one character after each hit: "aa" is found twice
// in "aaa". An empty `what` matches at every position and the end, giving the text's length plus
// one.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The queue mutex is held over the whole loop, so the records go in as one group. The topUp
// callback below calls this from inside runPass, and a std::mutex is not recursive, so a pass must
// not hold it while it asks for more.
void enqueueUploads(FakeEngine& engine, const std::vector<FileInfo>& records) {
  std::lock_guard<std::mutex> lock(engine.runner->queueMutex());
  for (const FileInfo& r : records)
    engine.runner->enqueue(new HTTPUploader(&engine, r, engine.runner->multi()));
}

TEST_F(RunnerTest, PassWithBatchTokenRunsEverythingAndReportsCompletedUploads) {
  std::vector<FileInfo> uploads;
  for (int i = 0; i < 7; ++i)
    uploads.push_back(storeUpload("up" + std::to_string(i) + ".bin", randomBytes(200000 + i, 30 + i)));
  std::vector<RemoteFile> remotes;
  std::vector<FileInfo> downloads;
  for (int i = 0; i < 3; ++i) {
    std::string name = "down" + std::to_string(i) + ".bin";
    remotes.push_back(putRemote(name, randomBytes(3 * 1048576, 40 + i)));
    downloads.push_back(storeDownload(name, remotes.back()));
  }
  // Cleared after the setup, so that entry 0 of the log below is the pass's own first request.
  clearLog();
  enqueueUploads(*engine, uploads);
  engine->runner->scanPendingDownloads();
  // Seven uploads plus the three downloads the scan found.
  EXPECT_EQ(engine->runner->queued(), 10u);
  engine->runner->runPass();
  EXPECT_EQ(engine->runner->queued(), 0u);
  EXPECT_EQ(engine->runner->peakRunning(), TransferRunner::kMaxRunning) << "six at once, no more";

  // The log is an owned reference and is released below; what json_array_get and json_object_get
  // return is borrowed from it and must not be released.
  json_t* log = emulator().logEntries("http");
  ASSERT_GT(json_array_size(log), 0u);
  EXPECT_STREQ(json_string_value(json_object_get(json_array_get(log, 0), "path")),
               "/file/batchUploadCheck.do")
      << "the check comes before any transfer";
  json_decref(log);
  json_t* checks = httpLog("/file/batchUploadCheck.do");
  EXPECT_EQ(json_array_size(checks), 1u);
  json_decref(checks);
  json_t* secure = httpLog("/file/isFileCanSecUpload.do");
  EXPECT_EQ(json_array_size(secure), 7u) << "every upload of the batch presents its token";
  json_decref(secure);

  std::set<int64_t> uploadedIds;
  for (const FileInfo& r : uploads) {
    // The records in `uploads` are copies made before the pass, so the status and the cloud's file
    // id have to be read back from the database.
    FileInfo stored = reload(r);
    EXPECT_EQ(stored.l_status, L_SYNCED) << r.path;
    uploadedIds.insert(stored.fileId);
  }
  for (size_t i = 0; i < downloads.size(); ++i) {
    EXPECT_EQ(reload(downloads[i]).l_status, L_SYNCED);
    EXPECT_EQ(md5Of(readFileText(localPath(downloads[i].fileName))), remotes[i].md5);
  }
  // An ASSERT, because the next lines index the message. Seven uploads completed but the message
  // carries three ids; transfers overlap, so the test asks only that each id belongs to one of the
  // uploads, not which or in what order.
  ASSERT_EQ(engine->completedMessages.size(), 1u);
  ASSERT_EQ(engine->completedMessages[0].size(), 3u) << "the first three uploads only";
  for (int64_t id : engine->completedMessages[0]) EXPECT_EQ(uploadedIds.count(id), 1u);
}

TEST_F(RunnerTest, TheOwnerTopsThePassUpWhileItsTransfersRun) {
  std::vector<FileInfo> first, later;
  for (int i = 0; i < 8; ++i) first.push_back(storeUpload("first" + std::to_string(i), "f" + std::to_string(i)));
  for (int i = 0; i < 40; ++i) later.push_back(storeUpload("later" + std::to_string(i), "l" + std::to_string(i)));
  clearLog();
  enqueueUploads(*engine, first);
  size_t given = 0;
  // Each counter but the first records a call made at a wrong moment and must stay 0. They are
  // checked after the pass, when the callback has run for the last time.
  int asked = 0, askedAfterNo = 0, askedIdle = 0, askedFull = 0;
  engine->topUp = [&] {
    ++asked;
    // All records given on entry means the previous call already returned false, after which the
    // runner must not ask again.
    if (given == later.size()) ++askedAfterNo;
    // Measured before this call adds its own five, so it shows the queue length at which the
    // runner chose to ask.
    if (engine->runner->queued() >= TransferRunner::kTopUpBelow) ++askedFull;
    json_t* checks = httpLog("/file/batchUploadCheck.do");
    if (json_array_size(checks) == 0) ++askedIdle;  // before the batch check came back
    json_decref(checks);
    size_t end = std::min(later.size(), given + 5);
    enqueueUploads(*engine, std::vector<FileInfo>(later.begin() + given, later.begin() + end));
    given = end;
    // False comes together with the last group, not from an extra empty call: with 35 given, the
    // call hands over 35 to 39 and returns false. The runner must still run the tasks added by
    // that call.
    return given < later.size();
  };
  engine->runner->runPass();
  EXPECT_EQ(given, later.size());
  // 40 records at five a call make eight calls, the eighth answering false.
  EXPECT_EQ(asked, 8) << "asked until it had nothing more, five at a time";
  EXPECT_EQ(askedAfterNo, 0);
  EXPECT_EQ(askedFull, 0) << "asked only while few wait";
  EXPECT_EQ(askedIdle, 0) << "not during the batch check";
  EXPECT_EQ(engine->runner->queued(), 0u);
  json_t* checks = httpLog("/file/batchUploadCheck.do");
  EXPECT_EQ(json_array_size(checks), 1u) << "one check for the whole pass";
  json_decref(checks);
  json_t* secure = httpLog("/file/isFileCanSecUpload.do");
  // 8 uploads queued at the start plus the 40 added during the pass.
  EXPECT_EQ(json_array_size(secure), 48u) << "the uploads added present the pass's token too";
  json_decref(secure);
  for (const FileInfo& r : first) EXPECT_EQ(reload(r).l_status, L_SYNCED) << r.path;
  for (const FileInfo& r : later) EXPECT_EQ(reload(r).l_status, L_SYNCED) << r.path;
}

TEST_F(RunnerTest, TwoUploadsNeedNoCheckAndARecordIsQueuedOnce) {
  FileInfo a = storeUpload("a.txt", "aaa");
  FileInfo b = storeUpload("b.txt", "bbb");
  clearLog();
  // The second task for `a` must not lengthen the queue: three calls leave two tasks, and the log
  // below shows two pre-upload requests.
  enqueueUploads(*engine, {a, b, a});
  EXPECT_EQ(engine->runner->queued(), 2u);
  engine->runner->runPass();
  EXPECT_EQ(engine->runner->peakRunning(), 2);
  json_t* checks = httpLog("/file/batchUploadCheck.do");
  EXPECT_EQ(json_array_size(checks), 0u);
  json_decref(checks);
  json_t* pre = httpLog("/file/filePreUpload.do");
  EXPECT_EQ(json_array_size(pre), 2u);
  json_decref(pre);
  EXPECT_EQ(reload(a).l_status, L_SYNCED);
  EXPECT_EQ(reload(b).l_status, L_SYNCED);
  ASSERT_EQ(engine->completedMessages.size(), 1u);
  EXPECT_EQ(engine->completedMessages[0].size(), 2u);

  // Nothing queued: a pass starts nothing and reports nothing.
  clearLog();
  engine->runner->runPass();
  json_t* all = emulator().logEntries("http");
  EXPECT_EQ(json_array_size(all), 0u);
  json_decref(all);
  EXPECT_EQ(engine->completedMessages.size(), 1u);
}

TEST_F(RunnerTest, CheckWithoutSpaceAlertsAndStops) {
  // The quota is set before anything is queued, so the batch check already meets it.
  json_decref(emulator().control("POST", "/users/" + emulator().info("userId") + "/limits",
                                 R"({"quota":1})"));
  std::vector<FileInfo> uploads = {storeUpload("q1.bin", randomBytes(4 * 1048576, 51)),
                                   storeUpload("q2.bin", randomBytes(4 * 1048576, 52)),
                                   storeUpload("q3.bin", randomBytes(2 * 1048576, 53))};
  enqueueUploads(*engine, uploads);
  engine->runner->runPass();
  ASSERT_FALSE(engine->alerts.empty());
  // The 10.00M is the sum over the whole batch, 4 + 4 + 2 times 1048576 bytes, not the size of one
  // file. The part after the bar is the alert's kind, as with "|offline" further down.
  EXPECT_EQ(engine->alerts[0],
            "You have approximately 10.00M size files need to upload,but the space on cloud is "
            "running out.Please contact the administrator.If you're an individual user, please "
            "call the Tech Support.|stop");
  std::string token;
  // A refused check leaves no token behind for this folder, and the records keep their status to
  // be uploaded later.
  EXPECT_FALSE(engine->runner->getToken(homeId(), &token));
  for (const FileInfo& r : uploads) EXPECT_EQ(reload(r).l_status, L_TO_CREATE);
  EXPECT_TRUE(engine->completedMessages.empty());
}

TEST_F(RunnerTest, PendingDownloadScan) {
  std::string content = randomBytes(5000, 61);
  RemoteFile remote = putRemote("held.bin", content);

  // Downloaded before, but the old file was held open: the scan replaces it.
  FileInfo held = storeDownload("held.bin", remote);
  engine->db->setStatusById(FakeEngine::kSync, held.id, L_REPLACE_PENDING);
  ASSERT_TRUE(writeTextFile(localPath("held.bin"), "old"));
  // The temporary path is built from the local path and the cloud version, so the content has to
  // lie under the version the record expects for the scan to pick it up.
  ASSERT_TRUE(writeTextFile(downloadTempPath(localPath("held.bin"), remote.version), content));
  // Its temporary file went away: downloaded again.
  RemoteFile lostRemote = putRemote("lost.bin", randomBytes(100, 62));
  FileInfo lost = storeDownload("lost.bin", lostRemote);
  engine->db->setStatusById(FakeEngine::kSync, lost.id, L_REPLACE_PENDING);
  // No local parent folder.
  FileInfo orphan = storeDownload("gone/orphan.bin", putRemote("orphan.bin", "o"));
  // No download right.
  FileInfo viewOnly = storeDownload("view.bin", putRemote("view.bin", "v"), ACT_VIEW);
  // The local and the cloud name differ on purpose of the check at the end: the content must land
  // under the record's own name, scan.bin.
  FileInfo plain = storeDownload("scan.bin", putRemote("scan2.bin", content));

  engine->runner->scanPendingDownloads();
  // Checked before runPass, so the replacement is the scan's own work and needs no transfer.
  EXPECT_EQ(readFileText(localPath("held.bin")), content);
  EXPECT_EQ(reload(held).l_status, L_SYNCED);
  EXPECT_EQ(reload(orphan).l_status, L_NO_LOCAL_PARENT);
  EXPECT_EQ(reload(viewOnly).l_status, L_NOT_PERMITTED);
  // Only `lost` and `plain` become tasks: `held` is finished, and the other two were given a
  // status that says why they cannot be downloaded.
  EXPECT_EQ(engine->runner->queued(), 2u);

  engine->runner->runPass();
  EXPECT_EQ(reload(lost).l_status, L_SYNCED);
  EXPECT_EQ(reload(plain).l_status, L_SYNCED);
  EXPECT_EQ(md5Of(readFileText(localPath("lost.bin"))), lostRemote.md5);
  EXPECT_EQ(readFileText(localPath("scan.bin")), content);
}

// A scan turns a bounded number of records into tasks; the pass asks for
// the rest as its queue empties, so a large tree comes down in one pass
// without a task for every file at once. Each record goes once a pass: when
// every download fails the pass still ends, the records pending.
TEST_F(RunnerTest, ScanQueuesABoundedNumberAndThePassFetchesTheRest) {
  // The fault's count of 8 equals the number of records. A record tried twice would make a ninth
  // request, which the fault no longer covers, and would also break the request count below.
  const struct {
    const char* fault;  // on every origin URL request; "" for none
    int after;          // l_status of every record after the pass
  } cases[] = {
      {"", L_SYNCED},
      {R"({"on":"http","path":"/netdrive/getOriginFileUrl.do","action":"status","status":500,"count":8})",
       L_TO_DOWNLOAD},
  };
  // Keeps names and content apart between rounds: the seeds run from 200 to 207 in round 0 and
  // from 210 to 217 in round 1.
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<FileInfo> downloads;
    for (int i = 0; i < 8; ++i) {
      std::string name = "batch" + std::to_string(round) + "_" + std::to_string(i) + ".bin";
      downloads.push_back(storeDownload(name, putRemote(name, randomBytes(500, 200 + 10 * round + i))));
    }
    ++round;
    if (*c.fault) addFault(c.fault);
    clearLog();
    engine->runner->setMaxQueuedDownloads(3);
    engine->runner->scanPendingDownloads();
    // The scan stops at the limit of 3; the other five records are still only in the database and
    // reach the queue during the pass.
    EXPECT_EQ(engine->runner->queued(), 3u);
    engine->runner->runPass();
    EXPECT_EQ(engine->runner->queued(), 0u);
    for (const FileInfo& r : downloads) EXPECT_EQ(reload(r).l_status, c.after) << r.path;
    json_t* asked = httpLog("/netdrive/getOriginFileUrl.do");
    EXPECT_EQ(json_array_size(asked), downloads.size()) << "each record once";
    json_decref(asked);
    // A record left pending by a failing round would be found by a later round's scan and upset
    // its counts.
    for (const FileInfo& r : downloads) engine->db->setStatusById(FakeEngine::kSync, r.id, L_SYNCED);
  }
}

TEST(ConnectionPause, GrowsFromTwoSecondsToAMinute) {
  const struct {
    int failedPasses, seconds;
  } cases[] = {{0, 0}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 60}, {40, 60}};
  // The pause is 2 to the power of the failed passes, capped at 60: five give 32, six would give
  // 64. The case of 40 guards the cap for large counts, where plain doubling would overflow a
  // 32-bit int.
  for (const auto& c : cases) EXPECT_EQ(connectionPauseSeconds(c.failedPasses), c.seconds) << c.failedPasses;
}

// A web host nothing listens on: the first failures end the pass instead of
// every queued download trying in turn, the pass after it waits, and the
// owner is told once. When the web host answers again, everything runs.
TEST_F(RunnerTest, AnUnreachableWebHostEndsThePassAndPausesTheNext) {
  std::vector<FileInfo> downloads;
  for (int i = 0; i < 20; ++i) {
    std::string name = "far" + std::to_string(i) + ".bin";
    downloads.push_back(storeDownload(name, putRemote(name, randomBytes(1000, 80 + i))));
  }
  // The host is a global that other tests share. It is put back before the first ASSERT, which
  // could leave the test early.
  const std::string webHost = config::webHost;
  config::webHost = "127.0.0.1:1";
  ::testing::internal::CaptureStdout();
  for (int pass = 0; pass < 2; ++pass) {
    engine->runner->scanPendingDownloads();
    engine->runner->runPass();
    // Empties even though nothing was transferred: the tasks are dropped while the records stay
    // L_TO_DOWNLOAD, so a later scan finds them again.
    EXPECT_EQ(engine->runner->queued(), 0u);
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  config::webHost = webHost;
  // Curl's code 7 is a failed connection. The captured text spans both passes, so the bound of one
  // set of running transfers covers the second pass too, and with 20 records it shows that most
  // were never tried.
  EXPECT_LE(count(out, "getOriginFileUrl failed: curlCode=7"), size_t{TransferRunner::kMaxRunning});
  EXPECT_EQ(count(out, "the web host could not be reached, transfers wait\n"), 1u);
  ASSERT_EQ(engine->alerts.size(), 1u);
  EXPECT_NE(engine->alerts[0].find("|offline"), std::string::npos) << engine->alerts[0];
  for (const FileInfo& r : downloads) EXPECT_EQ(reload(r).l_status, L_TO_DOWNLOAD) << r.path;

  // The wait for one failed pass, 2 seconds, is enough: the pass that only waited must not count
  // as a second failure, which would make it 4.
  std::this_thread::sleep_for(std::chrono::seconds(connectionPauseSeconds(1)));
  engine->runner->scanPendingDownloads();
  engine->runner->runPass();
  for (const FileInfo& r : downloads) EXPECT_EQ(reload(r).l_status, L_SYNCED) << r.path;
  EXPECT_EQ(engine->alerts.size(), 1u);
}

// One transfer without an answer among transfers with answers is a failure of
// its own: the pass goes on with the others and the next pass does not wait.
TEST_F(RunnerTest, OneUnansweredTransferAmongAnswersDoesNotEndThePass) {
  std::vector<FileInfo> downloads;
  for (int i = 0; i < 20; ++i) {
    std::string name = "near" + std::to_string(i) + ".bin";
    downloads.push_back(storeDownload(name, putRemote(name, randomBytes(1000, 120 + i))));
  }
  // No count is given; the 19 synced records below show that the fault hits a single request.
  addFault(R"({"on":"http","path":"/netdrive/getOriginFileUrl.do","action":"close"})");
  engine->runner->scanPendingDownloads();
  engine->runner->runPass();
  int synced = 0;
  // Adds 1 for a synced record and 0 otherwise. Which of the 20 meets the fault is left open, so
  // only the total is checked.
  for (const FileInfo& r : downloads) synced += reload(r).l_status == L_SYNCED;
  EXPECT_EQ(synced, 19);
  EXPECT_TRUE(engine->alerts.empty());

  // Runs at once, without the sleep of the test before, so a pause wrongly started by the single
  // failure would leave that record pending here.
  engine->runner->scanPendingDownloads();
  engine->runner->runPass();
  for (const FileInfo& r : downloads) EXPECT_EQ(reload(r).l_status, L_SYNCED) << r.path;
}

}  // namespace
}  // namespace testing
}  // namespace tarvo
