#include "engine/conflict.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <set>
#include <string>

#include "store/file_info.h"
#include "util/content_snapshot.h"
#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

struct tm at(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(ConflictCopyName, Table) {
  const struct tm when = at(2026, 3, 7, 9, 5, 4);
  struct Case {
    const char* name;
    int language;
    std::set<std::string> taken;
    const char* expected;
  } cases[] = {
      {"report.txt", 1, {}, "report (conflict copy 2026-03-07 090504).txt"},
      {"report.txt", 0, {}, "report (冲突副本 2026-03-07 090504).txt"},
      {"Makefile", 1, {}, "Makefile (conflict copy 2026-03-07 090504)"},
      {"archive.tar.gz", 1, {}, "archive.tar (conflict copy 2026-03-07 090504).gz"},
      {"v1.2.draft", 0, {}, "v1.2 (冲突副本 2026-03-07 090504).draft"},
      {"trailing.", 1, {}, "trailing. (conflict copy 2026-03-07 090504)"},
      // An earlier copy gets a fresh suffix, not a second one.
      {"report (conflict copy 2025-12-31 235959).txt", 1, {},
       "report (conflict copy 2026-03-07 090504).txt"},
      {"report (冲突副本 2025-12-31 235959 3).txt", 1, {},
       "report (conflict copy 2026-03-07 090504).txt"},
      {"notes (conflict copy 2025-12-31 235959)", 0, {}, "notes (冲突副本 2026-03-07 090504)"},
      // Only a whole suffix counts as one.
      {"plan (conflict copy soon).txt", 1, {},
       "plan (conflict copy soon) (conflict copy 2026-03-07 090504).txt"},
      {"x (conflict copy 2025-12-31 235959) final.txt", 1, {},
       "x (conflict copy 2025-12-31 235959) final (conflict copy 2026-03-07 090504).txt"},
      // Taken names: the counter goes up until a free one.
      {"report.txt",
       1,
       {"report (conflict copy 2026-03-07 090504).txt",
        "report (conflict copy 2026-03-07 090504 2).txt"},
       "report (conflict copy 2026-03-07 090504 3).txt"},
      {"Makefile", 0, {"Makefile (冲突副本 2026-03-07 090504)"}, "Makefile (冲突副本 2026-03-07 090504 2)"},
  };
  for (const Case& c : cases) {
    auto taken = [&](const std::string& name) { return c.taken.count(name) > 0; };
    EXPECT_EQ(conflictCopyName(c.name, when, c.language, taken), c.expected) << c.name;
  }
}

class LocalStateTest : public ::testing::Test {
 protected:
  void SetUp() override { path = joinPath(dir.path(), "a.txt"); }
  void write(const std::string& content, time_t mTime) {
    FILE* f = openFile(path, "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    struct utimbuf times = {mTime, mTime};
    utime(path.c_str(), &times);
  }
  TestDir dir;
  std::string path;
};

// A digest for records whose content is never read.
const char kSomeDigest[] = "0123456789abcdef0123456789abcdef";

TEST_F(LocalStateTest, ReplaceCheck) {
  char synced[33];
  write("synced", 1000);
  md5File(path, synced);
  char arriving[33];
  write("arriving", 1000);
  md5File(path, arriving);

  SyncedState record;
  record.mTime = 1000;
  record.size = 6;
  record.digest = synced;
  struct Case {
    const char* what;
    const char* content;  // null: no file
    time_t mTime;
    SyncedState synced;
    std::string sameAs;
    LocalState expected;
  } cases[] = {
      {"nothing there", nullptr, 0, record, "", LocalState::kMissing},
      {"same size and time", "synced", 1000, record, "", LocalState::kAsSynced},
      {"touched, same content", "synced", 2000, record, "", LocalState::kAsSynced},
      {"edited, other size", "edited!", 1000, record, "", LocalState::kChanged},
      {"edited, same size, other time", "edited", 2000, record, "", LocalState::kChanged},
      {"the arriving content", "arriving", 2000, record, arriving, LocalState::kAsSynced},
      {"size unknown, same time, same content", "synced", 1000, {1000, -1, synced}, "",
       LocalState::kAsSynced},
      {"size unknown, same time, edited", "edited", 1000, {1000, -1, synced}, "",
       LocalState::kChanged},
      {"never synced here", "synced", 1000, SyncedState(), "", LocalState::kChanged},
      {"never synced here, the arriving content", "arriving", 1000, SyncedState(), arriving,
       LocalState::kAsSynced},
  };
  for (const Case& c : cases) {
    winRemove(path);
    if (c.content) write(c.content, c.mTime);
    EXPECT_EQ(localStateOf(path, c.synced, c.sameAs), c.expected) << c.what;
  }
}

TEST_F(LocalStateTest, FolderInTheWayIsAChange) {
  ASSERT_EQ(createFolder(path), 0);
  SyncedState record;
  record.digest = kSomeDigest;
  EXPECT_EQ(localStateOf(path, record), LocalState::kChanged);
}

TEST(SyncedStateOf, PendingUploadsHaveNothingSynced) {
  FileInfo record;
  record.mTime = 1000;
  record.currentVersionSize = 6;
  record.setDigest(kSomeDigest);
  for (int status : {L_TO_CREATE, L_LOCAL_MODIFIED, L_UPLOAD_GIVEN_UP, L_NEWVERSION_DENIED}) {
    record.l_status = status;
    EXPECT_TRUE(syncedStateOf(record).digest.empty()) << status;
  }
  record.l_status = L_SYNCED;
  EXPECT_EQ(syncedStateOf(record).size, 6);
  EXPECT_EQ(syncedStateOf(record).digest, kSomeDigest);
  record.l_status = L_TO_DOWNLOAD;  // the size is the cloud's by now
  EXPECT_EQ(syncedStateOf(record).size, -1);
  EXPECT_EQ(syncedStateOf(record).digest, kSomeDigest);
}

TEST_F(LocalStateTest, SnapshotSeesALaterWrite) {
  write("synced", 1000);
  ContentSnapshot snap = readContent(path);
  EXPECT_EQ(snap.size, 6);
  EXPECT_EQ(snap.mTime, 1000);
  EXPECT_NE(snap.digest[0], 0);
  EXPECT_TRUE(stillAs(path, snap));
  write("edited!", 1000);
  EXPECT_FALSE(stillAs(path, snap));
  write("edited", 1001);
  EXPECT_FALSE(stillAs(path, snap));
}

}  // namespace
}  // namespace tarvo
