/*
 * Checks the conflict rule on real files in a temporary directory: how a conflict copy is named,
 * when a local file counts as synced, missing or changed, and how a folder's tree is sorted before
 * removal. The naming and file-state tests mostly run tables of cases. The fixtures write files
 * with a chosen modification time, because size, time and MD5 together decide the outcome. For the
 * removal sort, an in-memory map of records stands in for the database, and each helper that adds
 * a file or folder can add its matching record in the same step.
 */
#include "engine/conflict.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/file_info.h"
#include "util/content_snapshot.h"
#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

// struct tm counts years from 1900 and months from 0, so 2026-03-07 is stored as tm_year 126 and
// tm_mon 2. The fields not set here, weekday and daylight saving among them, stay zero.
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

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The long-name rows rest on a limit of 255. The suffix " (conflict copy 2026-03-07 090504)" takes
// 34 characters and ".txt" 4, which leaves 255 - 38 = 217 for the stem; the counter " 2" takes two
// more, hence 215. With an overlong extension nothing is set apart: "a." plus 219 letters plus 34
// makes 255.
TEST(ConflictCopyName, Table) {
  const struct tm when = at(2026, 3, 7, 9, 5, 4);
  // POSIX counts a name's bytes, Windows its UTF-16 units.
  const bool limitInBytes = !nameFitsFileSystem(repeated("\xc3\xa9", 128));
  // limitInBytes probes with 128 two-byte characters: 256 bytes, but 128 UTF-16 units. It picks
  // the expected stem of the accented row: 1 + 108 * 2 = 217 bytes where bytes count, or the full
  // 120 characters where units do, since 1 + 120 + 38 = 159 fits.
  struct Case {
    std::string name;
    int language;
    std::set<std::string> taken;
    std::string expected;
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
      // Too long for the file system with the suffix: the stem loses its end,
      // a two-byte character whole; with a counter, a little more of it.
      {std::string(230, 'a') + ".txt", 1, {},
       std::string(217, 'a') + " (conflict copy 2026-03-07 090504).txt"},
      {std::string(230, 'a') + ".txt", 1, {std::string(217, 'a') + " (conflict copy 2026-03-07 090504).txt"},
       std::string(215, 'a') + " (conflict copy 2026-03-07 090504 2).txt"},
      {"a" + repeated("\xc3\xa9", 120) + ".txt", 1, {},
       "a" + repeated("\xc3\xa9", limitInBytes ? 108 : 120) + " (conflict copy 2026-03-07 090504).txt"},
      // An extension too long to keep is cut as part of the name.
      {"a." + std::string(240, 'x'), 1, {},
       "a." + std::string(219, 'x') + " (conflict copy 2026-03-07 090504)"},
  };
  for (const Case& c : cases) {
    // Stands in for a look at the folder: a name is taken when the row lists it. With the plain
    // name and " 2" both listed, the counter must reach 3.
    auto taken = [&](const std::string& name) { return c.taken.count(name) > 0; };
    EXPECT_EQ(conflictCopyName(c.name, when, c.language, taken), c.expected) << c.name;
  }
}

class LocalStateTest : public ::testing::Test {
 protected:
  void SetUp() override { path = joinPath(dir.path(), "a.txt"); }
  // Replaces the file's content and then sets its time. The order matters: the file is closed
  // before utime, as buffered data flushed later would move the modification time to the present.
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
  // An MD5 in hex is 32 digits, plus one byte for the terminating null. Both digests are taken
  // from files written at the same path the cases use later.
  char synced[33];
  write("synced", 1000);
  md5File(path, synced);
  char arriving[33];
  write("arriving", 1000);
  md5File(path, arriving);

  SyncedState record;
  record.mTime = 1000;
  // The length of "synced". "edited" has six letters too, so size cannot tell them apart and the
  // content must be read, while "edited!" with seven already differs by size.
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
    // Each case starts from an empty path. Without this the "nothing there" case would find the
    // "arriving" file left from computing the digests.
    winRemove(path);
    if (c.content) write(c.content, c.mTime);
    EXPECT_EQ(localStateOf(path, c.synced, c.sameAs), c.expected) << c.what;
  }
}

// The record carries a digest, so the result cannot come from "never synced here": the folder
// itself, which has no content to compare, must count as a change.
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
  // The record holds a digest, time and size throughout; the status alone must make the synced
  // digest come back empty. Were it returned, a file still waiting to go up could pass as synced
  // and be replaced.
  for (int status : {L_TO_CREATE, L_LOCAL_MODIFIED, L_UPLOAD_GIVEN_UP, L_NEWVERSION_DENIED}) {
    record.l_status = status;
    EXPECT_TRUE(syncedStateOf(record).digest.empty()) << status;
  }
  // The same record with just its status changed, so the differing results below can come from
  // nothing else.
  record.l_status = L_SYNCED;
  EXPECT_EQ(syncedStateOf(record).size, 6);
  EXPECT_EQ(syncedStateOf(record).digest, kSomeDigest);
  record.l_status = L_TO_DOWNLOAD;  // the size is the cloud's by now
  EXPECT_EQ(syncedStateOf(record).size, -1);
  EXPECT_EQ(syncedStateOf(record).digest, kSomeDigest);
}

// Each later write differs from the snapshot in content and in one more thing: "edited!" keeps the
// time but has seven bytes instead of six, "edited" keeps the size but is one second later. Either
// must be enough to show the file is no longer the same.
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

// A folder's tree on disk with its records, for the removal sort.
class RemovalSortTest : public ::testing::Test {
 protected:
  // A file with content and time; synced: a record as its last sync left it.
  void file(const std::string& rel, const std::string& content, time_t mTime, bool synced = true) {
    std::string abs = dir / rel;
    FILE* f = openFile(abs, "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    struct utimbuf times = {mTime, mTime};
    utime(abs.c_str(), &times);
    // Without a record the sort sees a file that is new here.
    if (!synced) return;
    FileInfo record;
    record.type = TYPE_FILE;
    record.fileId = ++lastId;
    record.l_status = L_SYNCED;
    // Time and size are fixed to those of "synced" at 1000, whatever was written above. A test
    // makes a changed file simply by passing other content, and a touched one by passing another
    // time.
    record.mTime = 1000;
    record.currentVersionSize = 6;
    record.setDigest(kSyncedDigest);
    record.path = "./R/" + rel;
    records[record.path] = record;
  }
  // Parents have to be created before what lies in them. A failed ASSERT leaves this helper alone,
  // not the test that called it.
  void folder(const std::string& rel, bool synced = true) {
    ASSERT_EQ(createFolder(dir / rel), 0);
    if (!synced) return;
    FileInfo record;
    record.type = TYPE_FOLDER;
    record.fileId = ++lastId;
    record.path = "./R/" + rel;
    records[record.path] = record;
  }
  // Ties the two names of an item together: dir / rel on disk and "./R/" + rel in the records. The
  // lookup leaves *out untouched when it finds nothing.
  RemovalSort sort(const std::string& rel) {
    return sortForRemoval(dir / rel, "./R/" + rel, ".marker", [this](const std::string& path, FileInfo* out) {
      auto found = records.find(path);
      if (found == records.end()) return false;
      *out = found->second;
      return true;
    });
  }
  // Sorted, so that the expected lists do not depend on the order in which the tree was read.
  static std::vector<std::string> gone(const RemovalSort& s) {
    std::vector<std::string> out;
    for (const RemovalSort::Gone& g : s.gone) out.push_back(g.relPath);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> changed(const RemovalSort& s) {
    std::vector<std::string> out;
    for (const FileInfo& record : s.changed) out.push_back(record.path);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Takes the result by value, as it sorts the list in place; the caller's copy keeps its order.
  static std::vector<std::string> added(RemovalSort s) {
    std::sort(s.added.begin(), s.added.end());
    return s.added;
  }
  // The MD5 of "synced", the content every record here last synced.
  static constexpr const char* kSyncedDigest = "2c81697af5651a4e4be730d02d6b49e4";
  TestDir dir;
  std::map<std::string, FileInfo> records;
  int64_t lastId = 100;
};

TEST_F(RemovalSortTest, OnlyWhatIsExactlyAsSyncedGoes) {
  folder("Box");
  file("Box/same.txt", "synced", 1000);
  file("Box/touched.txt", "synced", 2000);   // other time, same content
  file("Box/edited.txt", "edited", 2000);    // same size, other content
  file("Box/grown.txt", "synced!", 1000);    // same time, other size
  file("Box/new.txt", "never synced", 1000, false);
  // On disk this file matches its record in content, size and time. Its status, set below once
  // file() has made the record, is what moves it to the added list.
  file("Box/pending.txt", "synced", 1000);
  records["./R/Box/pending.txt"].fileId = -1;  // still to be created in the cloud
  records["./R/Box/pending.txt"].l_status = L_TO_CREATE;
  file("Box/.marker", "hidden", 1000, false);
  file("Box/.env", "the user's, hidden", 1000, false);
  folder("Box/.git", false);
  file("Box/.git/config", "the user's, hidden", 1000, false);
  file("Box/a.txt.v2.tarvotemp", "half a download", 1000, false);
  // Neither the link nor the temporary file above may turn up in a list: they are not the user's
  // changes and do not count as synced items either.
  ASSERT_TRUE(makeLink(parentPath(dir.path()), dir / "Box/link"));
  folder("Box/Old");  // all of it as synced: one entry
  file("Box/Old/old.txt", "synced", 1000);
  folder("Box/Old/Deeper");
  file("Box/Old/Deeper/deep.txt", "synced", 1000);
  folder("Box/Mixed");  // partly kept: its synced files go one by one
  file("Box/Mixed/go.txt", "synced", 1000);
  folder("Box/Mixed/Inner");
  file("Box/Mixed/Inner/edited.txt", "edited!", 1000);
  file("Box/Mixed/Inner/go.txt", "synced", 1000);
  folder("Box/Fresh", false);  // made here: kept whole
  // This file has a matching record, yet the folder around it has none, so Fresh is listed as one
  // added entry and the file is not reported as gone.
  file("Box/Fresh/a.txt", "synced", 1000);
  folder("Box/WasAFile", false);  // a folder where the record holds a file
  records["./R/Box/WasAFile"] = records["./R/Box/same.txt"];
  // The copied record still carries the path of same.txt and has to be given its own, or it would
  // not agree with its key.
  records["./R/Box/WasAFile"].path = "./R/Box/WasAFile";

  RemovalSort s = sort("Box");
  EXPECT_FALSE(s.whole());
  // Old stands for its whole tree, Deeper included. Mixed is absent because an edited file below
  // it is kept, so its two synced files are listed singly. Uppercase sorts before lowercase, which
  // puts Inner ahead of go.txt.
  EXPECT_EQ(gone(s), (std::vector<std::string>{"./R/Box/Mixed/Inner/go.txt", "./R/Box/Mixed/go.txt",
                                               "./R/Box/Old", "./R/Box/same.txt",
                                               "./R/Box/touched.txt"}));
  std::sort(s.hidden.begin(), s.hidden.end());
  // .git is one entry without its config file, and .marker is left out although its name starts
  // with a dot.
  EXPECT_EQ(s.hidden, (std::vector<std::string>{"./R/Box/.env", "./R/Box/.git"}));
  EXPECT_EQ(changed(s), (std::vector<std::string>{"./R/Box/Mixed/Inner/edited.txt",
                                                  "./R/Box/edited.txt", "./R/Box/grown.txt"}));
  EXPECT_EQ(added(s), (std::vector<std::string>{"./R/Box/Fresh", "./R/Box/WasAFile",
                                                "./R/Box/new.txt", "./R/Box/pending.txt"}));
  // The id handed out with each path must be that of its own record, for the folder Old as well as
  // for single files.
  for (const RemovalSort::Gone& g : s.gone)
    EXPECT_EQ(g.fileId, records[g.relPath].fileId) << g.relPath;
}

TEST_F(RemovalSortTest, AFolderAsSyncedGoesWhole) {
  folder("Box");
  file("Box/same.txt", "synced", 1000);
  file("Box/.marker", "hidden", 1000, false);
  folder("Box/Empty");
  RemovalSort s = sort("Box");
  EXPECT_TRUE(s.whole());
  // When the folder can go whole, its synced content is not listed: same.txt and Empty leave no
  // entry, and the marker does not hold the folder back.
  EXPECT_TRUE(s.gone.empty());
  // A folder that is not on disk has nothing to keep, so it counts as whole too.
  EXPECT_TRUE(sort("Missing").whole());
}

}  // namespace
}  // namespace tarvo
