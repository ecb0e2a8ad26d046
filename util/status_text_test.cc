#include "util/status_text.h"

#include <gtest/gtest.h>

#include <functional>

#include "util/sync_status.h"

namespace tarvo {
namespace {

struct TextCase {
  const char* name;
  std::function<void(SyncStatus&)> prepare;
  const char* english;
  const char* chinese;
};

const int64_t kMiB = 1048576;

TEST(StatusTextTest, TextsInBothLanguages) {
  const TextCase cases[] = {
      {"download batch", [](SyncStatus& s) {
         s.addDownload(6 * kMiB);
         s.addDownload(4 * kMiB);
         s.addDownloaded(3 * kMiB);
       }, "Synchronizing.....Files to download:2  3.0M / 10.0M  ",
       "正在同步...... 待下载文件:2个    3.0M / 10.0M  "},
      {"nothing pending", [](SyncStatus&) {}, "Synchronized", "已同步"},
      {"folder to create", [](SyncStatus& s) { s.countFolderToCreate(); },
       "Waiting for sync.....New folders:1  ", "等待同步...... 待新建目录:1  "},
      {"syncing with nothing pending", [](SyncStatus& s) { s.setSyncing(true); },
       "Synchronizing.....", "正在同步...... "},
      {"every count", [](SyncStatus& s) {
         s.setCounts(2, 3, 1, 4, 5, 20 * kMiB, 30 * kMiB, 9);
         s.addUploaded(15 * kMiB);
       }, "Synchronizing.....New folders:1  Files to download:2  0.0M / 20.0M  "
          "Files to upload:3  15.0M / 30.0M  To rename:4  To delete:5  ",
       "正在同步...... 待新建目录:1  待下载文件:2个    0.0M / 20.0M  "
       "待上传文件:3个    15.0M / 30.0M  待重命名:4  待删除:5  "},
      {"deletions held, kept by setCounts", [](SyncStatus& s) {
         s.setHeldDeletes(301);
         s.setCounts(0, 0, 0, 0, 0, 0, 0, 0);
         s.recompute();
       }, "Waiting for sync.....Deletions to confirm:301  ", "等待同步...... 待确认删除:301  "},
      {"held uploads still listed", [](SyncStatus& s) {
         s.addUpload(kMiB);
         s.countHeldUpload();
       }, "Waiting for sync.....Files to upload:1  0.0M / 1.0M  ",
       "等待同步...... 待上传文件:1个    0.0M / 1.0M  "},
      {"more done than the batch", [](SyncStatus& s) {
         s.addDownload(10 * kMiB);
         s.addDownloaded(12 * kMiB);
       }, "Synchronizing.....Files to download:1  10.0M / 10.0M  ",
       "正在同步...... 待下载文件:1个    10.0M / 10.0M  "},
      {"scan", [](SyncStatus& s) {
         s.setParsing(true);
         s.setParseCounts(345, 12);
         s.countFolderToCreate();  // the scan text hides the counts
       }, "Scanning the local folder.....12 folders345 files",
       "正在扫描本地目录...... 12个文件夹 345个文件"},
      {"scan just begun", [](SyncStatus& s) { s.setParsing(true); },
       "Scanning the local folder.....", "正在扫描本地目录...... "},
      {"scan with files only", [](SyncStatus& s) {
         s.setParsing(true);
         s.setParseCounts(3, 0);
       }, "Scanning the local folder.....3 files", "正在扫描本地目录...... 3个文件"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    SyncStatus status(1, [](SyncStatus&, bool) {});
    c.prepare(status);
    EXPECT_EQ(c.english, statusText(status, 1));
    EXPECT_EQ(c.chinese, statusText(status, 0));
  }
}

// Offline, the cause stands where "Synchronized" would, also during a scan,
// and the pending counts still show.
TEST(StatusTextTest, OfflineTextsNameTheCause) {
  const struct {
    OfflineCause cause;
    std::function<void(SyncStatus&)> prepare;
    const char* english;
    const char* chinese;
  } cases[] = {
      {OfflineCause::kNotSignedIn, [](SyncStatus&) {}, "Offline: not signed in", "离线：未登录"},
      {OfflineCause::kServerUnreachable, [](SyncStatus& s) { s.setSyncing(true); },
       "Offline: the server cannot be reached", "离线：无法连接服务器"},
      {OfflineCause::kCertificateNotTrusted, [](SyncStatus& s) { s.setParsing(true); },
       "Offline: the server's certificate is not trusted", "离线：服务器证书不受信任"},
      {OfflineCause::kSignedInElsewhere, [](SyncStatus& s) { s.addUpload(kMiB); },
       "Offline: signed in elsewhere  Files to upload:1  0.0M / 1.0M  ",
       "离线：账号已在别处登录  待上传文件:1个    0.0M / 1.0M  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    SyncStatus status(1, [](SyncStatus&, bool) {});
    c.prepare(status);
    EXPECT_EQ(c.english, statusText(status, 1, c.cause));
    EXPECT_EQ(c.chinese, statusText(status, 0, c.cause));
  }
}

TEST(StatusTextTest, SizeTextInSinglePrecision) {
  const struct {
    int64_t done, total;
    const char* text;
  } cases[] = {
      {0, 0, "0.0M / 0.0M"},
      {3145728, 10485760, "3.0M / 10.0M"},
      {20, 10, "0.0M / 0.0M"},
      {11 * kMiB, 10 * kMiB, "10.0M / 10.0M"},
      // 99.95000076 MiB in double precision; the nearest float is below 99.95.
      {104805172, 104805172, "99.9M / 99.9M"},
      {int64_t{1} << 40, int64_t{1} << 41, "1048576.0M / 2097152.0M"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, sizeText(c.done, c.total)) << c.done;
}

}  // namespace
}  // namespace tarvo
