// Downloads against the emulator's web host over HTTPS: whole files, resumed
// files, refused and failing downloads. Outcomes are read back from the
// sync folder's database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transfer/http_downloader.h"
#include "transfer/testing/transfer_fixture.h"
#include "util/config.h"
#include "util/fs.h"

namespace tarvo {
namespace testing {
namespace {

using DownloadTest = TransferTest;

// Runs one download as the runner would, through its pass.
void runDownload(FakeEngine& engine, const FileInfo& record) {
  {
    // The queue may only be touched with its mutex held; the block releases it before the pass
    // starts.
    std::lock_guard<std::mutex> lock(engine.runner->queueMutex());
    engine.runner->enqueue(new HTTPDownloader(&engine, record, engine.runner->multi()));
  }
  engine.runner->runPass();
}

// A folder whose entries nobody may change, not even root (the immutable
// attribute), for as long as it lives; ok() is false where the file system
// or the process cannot set it.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const std::string& path) : _fd(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
    int flags = 0;
    // Each step runs only if the one before succeeded. The comma expression adds the immutable bit
    // to the flags just read and writes them back, so the folder's other attributes survive.
    // Setting the bit takes a privilege on Linux, hence ok().
    _ok = _fd >= 0 && ioctl(_fd, FS_IOC_GETFLAGS, &flags) == 0 &&
          (flags |= FS_IMMUTABLE_FL, ioctl(_fd, FS_IOC_SETFLAGS, &flags) == 0);
  }
  // Clears only what the constructor set. While the bit stays, nothing in the folder can be
  // removed, so the test's own clean-up would fail as well.
  ~ImmutableFolder() {
    int flags = 0;
    // The flags are read again, so a change made to other attributes meanwhile is not undone.
    if (_ok && ioctl(_fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(_fd, FS_IOC_SETFLAGS, &flags);
    }
    if (_fd >= 0) close(_fd);
  }
  bool ok() const { return _ok; }

 private:
  int _fd;  // owned
  bool _ok = false;
};

// Runs both cases on one engine, so its counters add up over the loop. The large case also proves
// that a read-only local file does not stop the replacement.
TEST_F(DownloadTest, SmallAndLargeFilesReplaceTheLocalFile) {
  struct Case {
    const char* name;
    size_t size;
    bool oldReadOnlyCopy;  // a read-only local file of an older version is there
  } cases[] = {{"small.txt", 1000, false}, {"large.bin", 20 * 1048576 + 17, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = randomBytes(c.size, 7);
    RemoteFile remote = putRemote(c.name, content);
    FileInfo record = storeDownload(c.name, remote);
    if (c.oldReadOnlyCopy) {
      ASSERT_TRUE(writeTextFile(localPath(c.name), "old version"));
      ASSERT_TRUE(setReadOnly(localPath(c.name), true));
    }
    runDownload(*engine, record);

    EXPECT_EQ(md5Of(readFileText(localPath(c.name))), remote.md5);
    FileInfo stored = reload(record);
    EXPECT_EQ(stored.l_status, L_SYNCED);
    EXPECT_EQ(std::string(stored.digest), remote.md5);
    PathStatus st;
    // A nonzero result means the path is not there: the temporary file must be gone once its
    // content has moved to the target.
    EXPECT_NE(statPath(downloadTempPath(localPath(c.name), remote.version), &st), 0);
  }
  EXPECT_EQ(engine->downloadsDone, 2);
  // A lower bound only: the two sizes add up to 20972537 bytes.
  EXPECT_GE(engine->status.downloaded(), static_cast<int64_t>(1000 + 20 * 1048576 + 17));
}

// Runs the task directly, without a runner, so that a case can touch the file after run() returns
// and before the task is destroyed. The record is read once inside that gap and once after it, and
// both must show the time of the downloaded content.
TEST_F(DownloadTest, TheRecordSaysSyncedOnceTheContentIsInPlace) {
  // What the user does to the file after it landed and before the task's
  // outcome is written must be seen as the user's change.
  struct Case {
    const char* name;
    void (*afterLanding)(const std::string& file);
  } cases[] = {
      {"left.txt", [](const std::string&) {}},
      {"removed.txt", [](const std::string& file) { ASSERT_EQ(unlink(file.c_str()), 0); }},
      {"edited.txt",
       [](const std::string& file) {
         ASSERT_TRUE(writeTextFile(file, "edited here"));
         // Fifty seconds ahead, so the edited file's time differs from the landing time however
         // fast the test runs or however coarse the file system's clock is. The two entries are
         // access and modification time.
         struct timespec later[2] = {{time(nullptr) + 50, 0}, {time(nullptr) + 50, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
       }},
  };
  // Counts over the whole loop, because the cases share one engine.
  int done = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteFile remote = putRemote(c.name, randomBytes(2000, 5));
    FileInfo record = storeDownload(c.name, remote);
    std::string file = localPath(c.name);
    int64_t landedTime;
    {
      // The inner block sets the moment the task's destructor runs, which is after afterLanding.
      HTTPDownloader task(engine.get(), record, nullptr);
      task.run();
      PathStatus st;
      ASSERT_EQ(statPath(file, &st), 0);
      landedTime = st.writeTime;
      FileInfo landed = reload(record);
      EXPECT_EQ(landed.l_status, L_SYNCED);
      EXPECT_EQ(landed.mTime, landedTime);
      EXPECT_EQ(std::string(landed.digest), remote.md5);
      EXPECT_EQ(engine->downloadsDone, ++done);
      c.afterLanding(file);
    }
    FileInfo stored = reload(record);
    EXPECT_EQ(stored.l_status, L_SYNCED);
    // For edited.txt the file itself is now about 50 seconds newer than this, and that difference
    // is what shows the user's change.
    EXPECT_EQ(stored.mTime, landedTime) << "the time of the content that came down";
    EXPECT_EQ(engine->downloadsDone, done) << "counted once";
  }
}

// The file has 3145728 bytes and the first transfer breaks after 1048576. The second run must ask
// for the remaining 2097152 only and append them to what was kept.
TEST_F(DownloadTest, BrokenTransferResumesFromTheTemporaryFile) {
  std::string content = randomBytes(3 * 1048576, 11);
  RemoteFile remote = putRemote("resume.bin", content);
  FileInfo record = storeDownload("resume.bin", remote);
  std::string temp = downloadTempPath(localPath("resume.bin"), remote.version);
  addFault(R"({"on":"http","path":"/content","action":"break","bytes":1048576})");

  runDownload(*engine, record);
  EXPECT_EQ(reload(record).l_status, L_TO_DOWNLOAD) << "a broken transfer decides nothing";
  // The bytes received before the break stay under a name built from the target and the version,
  // where the next attempt looks for them.
  EXPECT_EQ(fileSize64(temp), 1048576);
  PathStatus st;
  EXPECT_NE(statPath(localPath("resume.bin"), &st), 0);

  // Drops the request of the broken run, so the log below holds the resumed one alone.
  clearLog();
  runDownload(*engine, record);
  json_t* log = httpLog("/content");
  // ASSERT, because the checks below read the first entry.
  ASSERT_EQ(json_array_size(log), 1u);
  json_t* entry = json_array_get(log, 0);
  // The range starts at the size of the temporary file, since offsets count from 0, and 206
  // confirms that the server sent a part and not the whole file.
  EXPECT_STREQ(json_string_value(json_object_get(entry, "range")), "bytes=1048576-");
  EXPECT_EQ(json_integer_value(json_object_get(entry, "status")), 206);
  // entry is borrowed from log, so releasing log is enough and entry must not be used after it.
  json_decref(log);
  EXPECT_EQ(readFileText(localPath("resume.bin")), content);
  FileInfo stored = reload(record);
  EXPECT_EQ(stored.l_status, L_SYNCED);
  EXPECT_EQ(std::string(stored.digest), remote.md5) << "the digest covers the whole file";
}

TEST_F(DownloadTest, TemporaryFileStatesFromEarlierAttempts) {
  std::string content = randomBytes(2 * 1048576, 13);
  RemoteFile remote = putRemote("earlier.bin", content);
  std::string target = localPath("earlier.bin");
  std::string temp = downloadTempPath(target, remote.version);

  // Complete already: the server answers 416 and the file takes its place.
  FileInfo record = storeDownload("earlier.bin", remote);
  ASSERT_TRUE(writeTextFile(temp, content));
  runDownload(*engine, record);
  EXPECT_EQ(readFileText(target), content);
  EXPECT_EQ(reload(record).l_status, L_SYNCED);

  // A wrong prefix: the whole file does not match the server's digest, so the
  // local file stays as it was and the temporary file goes.
  ASSERT_TRUE(writeTextFile(target, "local content"));
  // The first half left the record synced; it has to ask for a download again.
  engine->db->setStatusById(FakeEngine::kSync, record.id, L_TO_DOWNLOAD);
  // Half the file, filled with the wrong byte. The resumed transfer adds the second half, so the
  // size comes out right at 2097152 bytes and only the digest can tell that the content is wrong.
  ASSERT_TRUE(writeTextFile(temp, std::string(1048576, 'z')));
  runDownload(*engine, record);
  EXPECT_EQ(readFileText(target), "local content");
  PathStatus st;
  EXPECT_NE(statPath(temp, &st), 0);
  EXPECT_EQ(reload(record).l_status, L_TO_DOWNLOAD) << "counted for another attempt";
}

// First the refusals, each given by the server in place of a download address, then transfers that
// stall halfway. A refusal either settles the record or leaves it waiting with an alert to the
// host, and in neither case may a local file appear.
TEST_F(DownloadTest, ServerRefusalsAndStalls) {
  RemoteFile remote = putRemote("refused.txt", "some content");
  struct Case {
    const char* fault;  // on getOriginFileUrl.do, or null
    int status;         // l_status afterwards
    const char* alert;  // expected alert, or ""
  } cases[] = {
      {R"({"on":"http","path":"/netdrive/getOriginFileUrl.do","action":"code","code":101})",
       L_DOWNLOAD_REFUSED, ""},
      {R"({"on":"http","path":"/netdrive/getOriginFileUrl.do","action":"code","code":4})",
       L_TO_DOWNLOAD, "You don't have permission to download this file.|"},
      {R"({"on":"http","path":"/netdrive/getOriginFileUrl.do","action":"code","code":141})",
       L_TO_DOWNLOAD,
       "This synchronization stopped working because your daily traffic is limited.Please call "
       "the tech support for more information.|stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    engine->alerts.clear();
    FileInfo record = storeDownload("refused.txt", remote);
    addFault(c.fault);
    runDownload(*engine, record);
    EXPECT_EQ(reload(record).l_status, c.status);
    if (*c.alert) {
      ASSERT_EQ(engine->alerts.size(), 1u);
      // The permission alert carries the local path in front, which the table cannot hold. Its
      // text is the only one that starts with "Y", so that letter selects it.
      std::string expected = c.status == L_TO_DOWNLOAD && c.alert[0] == 'Y'
                                 ? localPath("refused.txt") + c.alert
                                 : c.alert;
      EXPECT_EQ(engine->alerts[0], expected);
    } else {
      EXPECT_TRUE(engine->alerts.empty());
    }
    PathStatus st;
    EXPECT_NE(statPath(localPath("refused.txt"), &st), 0);
    // Removes the row so that the next case stores the same remote file from a clean start.
    engine->db->deleteByFileId(FakeEngine::kSync, remote.fileId);
  }

  // A transfer that stops moving is aborted and keeps what it has, also a
  // compressed one, whose size is never announced.
  Task::setStallCheckInterval(1);
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    // A process-wide switch, turned on for one pass and put back right after it, before the
    // checks.
    config::bWholeFile = compressed;
    std::string name = compressed ? "stalled.gz.bin" : "stalled.bin";
    RemoteFile stalled = putRemote(name, randomBytes(2 * 1048576, compressed ? 18 : 17));
    FileInfo record = storeDownload(name, stalled);
    addFault(R"({"on":"http","path":"/content","action":"stall","bytes":65536})");
    runDownload(*engine, record);
    config::bWholeFile = false;
    EXPECT_EQ(reload(record).l_status, L_TO_DOWNLOAD);
    int64_t kept = fileSize64(downloadTempPath(localPath(name), stalled.version));
    // In the plain case the kept bytes are the 65536 sent before the stall. Compressed data
    // unpacks to another amount, so the test asks only that something was kept.
    if (compressed) {
      EXPECT_GT(kept, 0);
    } else {
      EXPECT_EQ(kept, 65536);
    }
  }
}

// Stops a pass with eight files of 4194304 bytes each. Queued tasks must be dropped and running
// ones aborted, with no record losing its place: each still waits for download afterwards.
TEST_F(DownloadTest, StopAbortsRunningTransfersAndDropsTheQueue) {
  std::vector<FileInfo> records;
  for (int i = 0; i < 8; ++i) {
    std::string name = "stop" + std::to_string(i) + ".bin";
    records.push_back(storeDownload(name, putRemote(name, randomBytes(4 * 1048576, 70 + i))));
  }
  {
    // One lock covers the eight additions, so the pass finds the complete queue.
    std::lock_guard<std::mutex> lock(engine->runner->queueMutex());
    for (const FileInfo& r : records)
      engine->runner->enqueue(new HTTPDownloader(engine.get(), r, engine->runner->multi()));
  }
  // Far below the size of a single file, so the stop comes before any download can finish.
  engine->quitAfterDownloaded = 1;
  engine->runner->runPass();
  EXPECT_EQ(engine->runner->queued(), 0u);
  EXPECT_EQ(engine->downloadsDone, 0);
  for (const FileInfo& r : records) {
    EXPECT_EQ(reload(r).l_status, L_TO_DOWNLOAD) << r.path;
    PathStatus st;
    EXPECT_NE(statPath(localPath(r.fileName), &st), 0);
  }
}

TEST_F(DownloadTest, TargetThatCannotBeRemovedWaitsForTheScan) {
  std::string content = randomBytes(10000, 80);
  RemoteFile remote = putRemote("held.bin", content);
  FileInfo record = storeDownload("held.bin", remote);
  // A folder in the file's place cannot be removed as a file, as a file held
  // open by another program cannot on the host's platform.
  ASSERT_EQ(createFolder(localPath("held.bin")), 0);
  // The entry makes the folder non-empty, so removing it as an empty folder fails too.
  ASSERT_TRUE(writeTextFile(joinPath(localPath("held.bin"), "inside"), "x"));
  runDownload(*engine, record);
  FileInfo stored = reload(record);
  // The transfer itself succeeded: the new digest is already stored and the full content waits in
  // the temporary file, with only the swap left to do.
  EXPECT_EQ(stored.l_status, L_REPLACE_PENDING);
  EXPECT_EQ(std::string(stored.digest), remote.md5);
  std::string temp = downloadTempPath(localPath("held.bin"), remote.version);
  EXPECT_EQ(readFileText(temp), content);

  engine->runner->scanPendingDownloads();
  EXPECT_EQ(reload(record).l_status, L_REPLACE_PENDING) << "still in the way";
  // The folder must be emptied first, as rmdir refuses one with entries.
  ASSERT_EQ(winRemove(joinPath(localPath("held.bin"), "inside")), 0);
  ASSERT_EQ(rmdir(localPath("held.bin").c_str()), 0);
  engine->runner->scanPendingDownloads();
  EXPECT_EQ(reload(record).l_status, L_SYNCED);
  EXPECT_EQ(readFileText(localPath("held.bin")), content);
  // The scan finished from the temporary file and queued no new download.
  EXPECT_EQ(engine->runner->queued(), 0u);
}

// Before replacing a file the downloader asks the engine to clear the path. While the answer is
// no, neither the download nor a later scan may overwrite what is there.
TEST_F(DownloadTest, ALocalChangeInTheWayIsNeverReplaced) {
  RemoteFile remote = putRemote("edited.txt", "the cloud's version");
  FileInfo record = storeDownload("edited.txt", remote);
  ASSERT_TRUE(writeTextFile(localPath("edited.txt"), "edited here"));
  // The owner finds a change there that it could not move aside.
  engine->clearPath = false;
  runDownload(*engine, record);
  ASSERT_EQ(engine->clearsAsked.size(), 1u);
  // The request names the record's path and the digest of the incoming content.
  EXPECT_EQ(engine->clearsAsked[0], record.path + " " + remote.md5);
  EXPECT_EQ(readFileText(localPath("edited.txt")), "edited here");
  EXPECT_EQ(reload(record).l_status, L_REPLACE_PENDING);
  // The scan meets the same refusal, so the file and the pending state must both survive it.
  engine->runner->scanPendingDownloads();
  EXPECT_EQ(readFileText(localPath("edited.txt")), "edited here");
  EXPECT_EQ(reload(record).l_status, L_REPLACE_PENDING);

  // Moved aside at last: the waiting content takes the place.
  ASSERT_EQ(winRename(localPath("edited.txt"), localPath("edited copy.txt")), 0);
  // The engine now agrees, and the next scan completes the swap without another runDownload.
  engine->clearPath = true;
  engine->runner->scanPendingDownloads();
  EXPECT_EQ(readFileText(localPath("edited.txt")), "the cloud's version");
  EXPECT_EQ(reload(record).l_status, L_SYNCED);
}

TEST_F(DownloadTest, GivenUpAtTheSeventhFailure) {
  RemoteFile remote = putRemote("flaky.txt", "flaky");
  FileInfo record = storeDownload("flaky.txt", remote);
  // The count of -1 keeps the fault in force for the whole loop; without a count, as in the resume
  // test, the second run got through.
  addFault(R"({"on":"http","path":"/content","action":"status","status":500,"count":-1})");
  for (int attempt = 1; attempt <= 7; ++attempt) {
    SCOPED_TRACE(attempt);
    runDownload(*engine, record);
    // Attempts 1 to 6 leave the record waiting, and the seventh gives it up.
    EXPECT_EQ(reload(record).l_status, attempt < 7 ? L_TO_DOWNLOAD : L_DOWNLOAD_GIVEN_UP);
  }
  EXPECT_EQ(failedRows(), 1);
  // The owner hears of one failure for the seven attempts, when the record is given up.
  EXPECT_EQ(engine->failures, 1);
  PathStatus st;
  EXPECT_NE(statPath(localPath("flaky.txt"), &st), 0) << "an error page is never the content";
}

// The same limit of seven applies when the transfer is fine and the last step fails. Here the user
// is told as well, once, because the content exists but cannot reach its place.
TEST_F(DownloadTest, ContentThatCannotBePutInPlaceWaitsThenIsGivenUpAndTold) {
  std::string content = randomBytes(5000, 90);
  RemoteFile remote = putRemote("locked.bin", content);
  FileInfo record = storeDownload("locked.bin", remote);
  std::string target = localPath("locked.bin");
  std::string temp = downloadTempPath(target, remote.version);
  ASSERT_TRUE(writeTextFile(temp, content));  // complete: every attempt ends at the rename
  {
    // The folder made read-only for everyone after the content arrived.
    ImmutableFolder locked(parentPath(target));
    // Skips instead of failing, since setting the attribute depends on the file system and on the
    // rights of the process.
    if (!locked.ok()) GTEST_SKIP() << "the immutable attribute cannot be set here";
    for (int attempt = 1; attempt <= 7; ++attempt) {
      SCOPED_TRACE(attempt);
      runDownload(*engine, record);
      EXPECT_EQ(reload(record).l_status, attempt < 7 ? L_TO_DOWNLOAD : L_DOWNLOAD_GIVEN_UP);
      // Silent for six attempts; the alert comes with the seventh, together with the final state.
      EXPECT_EQ(engine->alerts.size(), attempt < 7 ? 0u : 1u);
    }
  }
  ASSERT_EQ(engine->alerts.size(), 1u);
  EXPECT_EQ(engine->alerts[0],
            target + ": the downloaded file could not be put in place; it is not synchronized.|notSynced");
  EXPECT_EQ(failedRows(), 1);
  // Giving up does not delete the temporary file, unlike a digest mismatch, where the content
  // itself is wrong.
  EXPECT_EQ(readFileText(temp), content) << "the content stays for a later attempt";
  PathStatus st;
  EXPECT_NE(statPath(target, &st), 0);
}

}  // namespace
}  // namespace testing
}  // namespace tarvo
