// Marker files: written for a folder's row, read back to find the row of a
// folder on disk, refused when they belong to another sync folder.
#include "store/marker_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "util/config.h"
#include "store/store_test_support.h"
#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

class MarkerFileTest : public StoreTest {
 protected:
  std::string markerOf(const std::string& folder) {
    FILE* f = fopen(joinPath(folder, ".tarvo").c_str(), "r");
    if (!f) return "(none)";
    char buffer[512];
    size_t n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    return std::string(buffer, n);
  }
};

TEST_F(MarkerFileTest, InsertedFolderGetsItsMarkerAndIsFoundByIt) {
  std::string folder = dir / "Root";
  ASSERT_EQ(createFolder(folder), 0);
  FileInfo record = makeItem(TYPE_FOLDER, "./Root", L_SYNCED, 900);
  std::string log = captureOutput([&] { db->insertFileAndMark(kSync, folder, &record); });
  EXPECT_EQ(record.id, 1);
  EXPECT_EQ(markerOf(folder),
            "{\"id\": \"1\", \"root\": \"900\", \"uSyncId\": \"42_7_1600000000\"}");
  EXPECT_NE(log.find("resetHiddenFile aPath:" + folder + "\n"), std::string::npos);

  // Renamed on disk, the folder keeps its identity.
  ASSERT_EQ(rename(folder.c_str(), (dir / "Renamed").c_str()), 0);
  FileInfo found;
  captureOutput([&] { EXPECT_TRUE(db->getFileByAbsPath(dir / "Renamed", &found)); });
  EXPECT_EQ(found.path, "./Root");

  // A file gets no marker, but its id all the same.
  FileInfo file = makeItem(TYPE_FILE, "./Root/a.txt", L_SYNCED, 901);
  captureOutput([&] { db->insertFileAndMark(kSync, dir / "Renamed", &file); });
  EXPECT_EQ(file.id, 2);
  EXPECT_EQ(markerOf(dir / "Renamed"),
            "{\"id\": \"1\", \"root\": \"900\", \"uSyncId\": \"42_7_1600000000\"}");
}

TEST_F(MarkerFileTest, ResetReplacesAnExistingMarker) {
  std::string folder = dir / "F";
  ASSERT_EQ(createFolder(folder), 0);
  ASSERT_TRUE(writeTextFile(joinPath(folder, ".tarvo"),
                            "{\"id\": \"77\", \"root\": \"1\", \"uSyncId\": \"old\", \"pad\": "
                            "\"xxxxxxxxxxxxxxxxxxxxxxx\"}"));
  FileInfo record;
  record.id = 5;
  std::string log = captureOutput([&] { EXPECT_TRUE(db->resetHiddenFile(folder, record)); });
  EXPECT_NE(log.find("hiddenFile exists already...\n"), std::string::npos);
  EXPECT_EQ(markerOf(folder),
            "{\"id\": \"5\", \"root\": \"900\", \"uSyncId\": \"42_7_1600000000\"}");

  log = captureOutput([&] { EXPECT_FALSE(db->resetHiddenFile(dir / "missing", record)); });
  EXPECT_NE(log.find(dir / "missing" + " does not exist\n"), std::string::npos);
}

// A host report looks its folder up by the marker while the task thread
// writes the marker again (after the folder's upload): it always finds it.
TEST_F(MarkerFileTest, FoundWhileAnotherThreadWritesItAgain) {
  std::string folder = dir / "Busy";
  ASSERT_EQ(createFolder(folder), 0);
  FileInfo record = makeItem(TYPE_FOLDER, "./Busy", L_SYNCED, 900);
  int missed = 0;
  captureOutput([&] {
    db->insertFileAndMark(kSync, folder, &record);
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; i < 2000; i++) db->resetHiddenFile(folder, record);
      done = true;
    });
    FileInfo found;
    while (!done)
      if (!db->getFileByAbsPath(folder, &found)) missed++;
    writer.join();
  });
  EXPECT_EQ(missed, 0);
}

TEST_F(MarkerFileTest, NoMarkerIsWrittenThroughALinkBelowTheSyncFolder) {
  TestDir outside;
  owner.syncFolder = dir / "Root";
  ASSERT_EQ(createFolder(owner.syncFolder), 0);
  ASSERT_EQ(createFolder(owner.syncFolder + "/real"), 0);
  ASSERT_TRUE(makeLink(outside.path(), owner.syncFolder + "/linked"));
  FileInfo record = makeItem(TYPE_FOLDER, "./Root/linked", L_SYNCED, 901);
  bool written = true;
  std::string log = captureOutput([&] { written = db->resetHiddenFile(owner.syncFolder + "/linked", record); });
  EXPECT_FALSE(written);
  EXPECT_NE(log.find("a link stands on the way"), std::string::npos) << log;
  EXPECT_EQ(markerOf(outside.path()), "(none)");
  captureOutput([&] {
    EXPECT_TRUE(db->resetHiddenFile(owner.syncFolder + "/real", record));
    EXPECT_TRUE(db->resetHiddenFile(owner.syncFolder, record)) << "the sync folder's own marker";
  });
  EXPECT_NE(markerOf(owner.syncFolder + "/real"), "(none)");
}

TEST_F(MarkerFileTest, MarkersThatDoNotBelongHereFindNothing) {
  captureOutput([&] { db->insertFile(kSync, makeItem(TYPE_FOLDER, "./Root", L_SYNCED, 900)); });
  struct Case {
    const char* what;
    const char* content;  // nullptr: no marker at all
    bool found;
  } cases[] = {
      {"this sync folder's marker",
       "{\"id\": \"1\", \"root\": \"900\", \"uSyncId\": \"42_7_1600000000\"}", true},
      {"copied from another sync folder",
       "{\"id\": \"1\", \"root\": \"900\", \"uSyncId\": \"42_8_1600000000\"}", false},
      {"another cloud root", "{\"id\": \"1\", \"root\": \"901\", \"uSyncId\": \"42_7_1600000000\"}",
       false},
      {"unique id must match exactly",
       "{\"id\": \"1\", \"root\": \"900\", \"uSyncId\": \"42_7_1600000000 \"}", false},
      {"root as a number stops the reading",
       "{\"id\": \"1\", \"root\": 900, \"uSyncId\": \"42_7_1600000000\"}", false},
      {"no row with that id",
       "{\"id\": \"2\", \"root\": \"900\", \"uSyncId\": \"42_7_1600000000\"}", false},
      {"not JSON", "id=1", false},
      {"no marker", nullptr, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string folder = dir / ("f" + std::to_string(n++));
    ASSERT_EQ(createFolder(folder), 0);
    if (c.content) {
      ASSERT_TRUE(writeTextFile(joinPath(folder, ".tarvo"), c.content));
    }
    FileInfo found;
    found.id = 99;
    bool result = false;
    std::string log = captureOutput([&] { result = db->getFileByAbsPath(folder, &found); });
    EXPECT_EQ(result, c.found) << c.what;
    EXPECT_EQ(found.id, c.found ? 1 : -1) << c.what;
    EXPECT_EQ(log.find("getFileByAbsPath return false\n") != std::string::npos, !c.found) << c.what;
  }
}

TEST(MarkerFile, ConnectionWithoutOwnerWritesAndMatchesNoMarker) {
  TestDir dir;
  config::dataDir = dir.path();
  config::hiddenFileName = ".tarvo";
  LocalDB db(3, nullptr);
  captureOutput([&] {
    db.openAndMigrate(true);
    FileInfo record = makeItem(TYPE_FOLDER, "./Root", L_SYNCED, 900);
    db.insertFileAndMark(3, dir.path(), &record);
    EXPECT_EQ(record.id, 1);
    FileInfo found;
    EXPECT_FALSE(db.getFileByAbsPath(dir.path(), &found));
  });
  PathStatus st;
  EXPECT_NE(statPath(dir / ".tarvo", &st), 0);
  config::resetConfig();
}

}  // namespace
}  // namespace tarvo
