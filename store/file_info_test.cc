#include "store/file_info.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include "util/config.h"

namespace tarvo {
namespace {

TEST(FileInfo, EmptyRecordDefaults) {
  FileInfo f;
  EXPECT_EQ(f.syncId, -1);
  EXPECT_EQ(f.id, -1);
  EXPECT_FALSE(f.found());
  EXPECT_EQ(f.fileId, -1);
  EXPECT_EQ(f.l_status, L_TO_DOWNLOAD);
  EXPECT_EQ(f.r_status, R_LIVE);
  EXPECT_EQ(f.mark, 1);
  EXPECT_EQ(f.digest[0], 0);
  EXPECT_EQ(ACT_LOCAL_GRANT, 0xB00);
}

TEST(FileInfo, NewLocalItemIsStampedWithTheAccount) {
  config::account = 77;
  FileInfo f = newLocalFileInfo(TYPE_FILE, 5, "a.txt", L_TO_CREATE, 9, "./R/a.txt", 123);
  EXPECT_EQ(f.creatorId, 77);
  EXPECT_EQ(f.fileId, -1);
  EXPECT_EQ(f.ownerId, 5);
  EXPECT_EQ(f.parentId, 9);
  EXPECT_EQ(f.l_status, L_TO_CREATE);
  EXPECT_EQ(f.currentVersionSize, 123);
  config::resetConfig();
}

struct ReadCase {
  const char* json;
  int64_t fileId;
  int type;
  int actions;
  int l_status;
  const char* line;  // the permission line, if any
};

// A file is taken as unchanged by time and size only when its record was
// written at least two seconds after the file's time: within the second of
// it (or the one before, for the file system's coarse clock) the file may
// have been written again unseen.
TEST(FileInfo, UnchangedSinceRecordedTrustsTimeAndSizeOnlyOnceTheSecondIsPast) {
  const struct {
    int64_t recordTime, writeTime, size;
    bool unchanged;
  } cases[] = {
      {1002, 1000, 5, true},   // recorded two seconds after the file's time
      {1002, 1001, 5, false},  // another time
      {1002, 1000, 6, false},  // another size
      {1001, 1000, 5, false},  // recorded in the next second
      {1000, 1000, 5, false},  // recorded in the same second
      {0, 1000, 5, true},      // no second recorded (an older row)
  };
  for (const auto& c : cases) {
    FileInfo record;
    record.mTime = 1000;
    record.currentVersionSize = 5;
    record.recordTime = c.recordTime;
    EXPECT_EQ(unchangedSinceRecorded(record, c.writeTime, c.size), c.unchanged)
        << c.recordTime << " " << c.writeTime << " " << c.size;
  }
}

TEST(FileInfo, ServerRecordReading) {
  const ReadCase cases[] = {
      {R"({"fileId":"12","type":1,"actions":32})", 12, 1, 32, L_TO_DOWNLOAD, ""},
      {R"({"fileId":"12","type":1})", 12, 1, 0, L_NOT_PERMITTED,
       "not allowed to download this file\n"},
      {R"({"fileId":"12","type":2,"actions":4})", 12, 2, 4, L_NOT_PERMITTED,
       "not allowed to see this folder\n"},
      {R"({"fileId":"12","type":2,"actions":1})", 12, 2, 1, L_TO_DOWNLOAD, ""},
      // A number where a text belongs ends the reading: nothing after it is taken.
      {R"({"fileId":12,"type":1,"actions":32})", -1, TYPE_UNKNOWN, 0, L_NOT_PERMITTED,
       "not allowed to see this folder\n"},
      // null counts as the wrong type as well.
      {R"({"fileId":"3","ownerId":null,"type":1,"actions":32})", 3, TYPE_UNKNOWN, 0,
       L_NOT_PERMITTED, "not allowed to see this folder\n"},
      {R"({"fileId":"12abc","type":1,"actions":33})", 12, 1, 33, L_TO_DOWNLOAD, ""},
      {R"({"fileId":"","type":1,"actions":33})", 0, 1, 33, L_TO_DOWNLOAD, ""},
      {R"([1,2])", -1, TYPE_UNKNOWN, 0, L_TO_DOWNLOAD, ""},  // not an object: the empty record
      {"not json", -1, TYPE_UNKNOWN, 0, L_TO_DOWNLOAD, ""},
  };
  for (const ReadCase& c : cases) {
    testing::internal::CaptureStdout();
    FileInfo f = fileInfoFromJsonText(c.json);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.fileId, c.fileId) << c.json;
    EXPECT_EQ(f.type, c.type) << c.json;
    EXPECT_EQ(f.actions, c.actions) << c.json;
    EXPECT_EQ(f.l_status, c.l_status) << c.json;
    bool isObject = c.json[0] == '{';
    if (isObject) {
      std::string expected = "fileSize:0, actions:" + std::to_string(c.actions) + ", cTime:0\n" + c.line;
      EXPECT_EQ(out, expected) << c.json;
    } else {
      EXPECT_EQ(out, "") << c.json;
    }
  }
}

TEST(FileInfo, ServerRecordAllFields) {
  testing::internal::CaptureStdout();
  FileInfo f = fileInfoFromJsonText(
      R"({"fileId":"1","ownerId":"2","creatorId":"3","fileName":"n","parentId":"4","path":"/1/4",)"
      R"("type":1,"currentVersion":5,"latestVer":6,"status":1,"actions":32,"fileSize":8589934592,)"
      R"("currentVersionSize":7,"ctime":5,"lockedByUser":"0","lockedByUserName":"bob","extra":1})");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "fileSize:8589934592, actions:32, cTime:5000\n");
  EXPECT_EQ(f.ownerId, 2);
  EXPECT_EQ(f.creatorId, 3);
  EXPECT_EQ(f.fileName, "n");
  EXPECT_EQ(f.parentId, 4);
  EXPECT_EQ(f.path, "/1/4");
  EXPECT_EQ(f.currentVersion, 5);
  EXPECT_EQ(f.latestVersion, 6);
  EXPECT_EQ(f.r_status, R_REMOVED);
  EXPECT_EQ(f.fileSize, 8589934592LL);
  EXPECT_EQ(f.currentVersionSize, 7);
  EXPECT_EQ(f.ctime, 5000);
  EXPECT_EQ(f.lockUser, 0);
  EXPECT_EQ(f.lockUserName, "bob");
  EXPECT_EQ(f.digest[0], 0);  // no "md5": the content is not known
}

TEST(FileInfo, ServerRecordCreationTimeInMilliseconds) {
  const struct {
    const char* ctime;
    int64_t milliseconds;
  } cases[] = {
      {"1700000000", 1700000000000},
      {"-5", -5000},
      {"9223372036854775", 9223372036854775000},
      // Past what milliseconds can hold: the bound, never a wrapped value.
      {"9223372036854776", INT64_MAX},
      {"1798715934798715934", INT64_MAX},
      {"-1798715934798715934", INT64_MIN},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    FileInfo f = fileInfoFromJsonText(std::string(R"({"fileId":"1","type":2,"ctime":)") + c.ctime + "}");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.ctime, c.milliseconds) << c.ctime;
  }
}

TEST(FileInfo, ServerRecordContentDigest) {
  const struct {
    const char* md5;
    const char* digest;
  } cases[] = {
      {R"("0123456789ABCDEF0123456789abcdef")", "0123456789abcdef0123456789abcdef"},
      {R"("0123456789abcdef")", ""},                          // too short
      {R"("0123456789abcdef0123456789abcdeg")", ""},          // not hexadecimal
      {"32", ""},                                             // not a text
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    FileInfo f = fileInfoFromJsonText(std::string(R"({"fileId":"1","type":1,"md5":)") + c.md5 + "}");
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(f.digest, c.digest) << c.md5;
    EXPECT_EQ(f.fileId, 1) << c.md5;
  }
}

TEST(FileInfo, WriteAndReadBackLosesTheUnwrittenFields) {
  FileInfo f;
  f.fileName = "Root \"quoted\"";
  f.path = "./Root";
  f.type = TYPE_FOLDER;
  f.fileType = 9;
  f.actions = 0x7ff;
  f.ctime = 1000;
  f.lockUser = 5;
  f.fileSize = 5000000000LL;
  std::string text = fileInfoToJson(f);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
  EXPECT_NE(text.find("\"fileId\": \"-1\""), std::string::npos) << text;
  testing::internal::CaptureStdout();
  FileInfo back = fileInfoFromJsonText(text);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(back.fileName, f.fileName);
  EXPECT_EQ(back.type, TYPE_FOLDER);
  EXPECT_EQ(back.actions, 0x7ff);
  EXPECT_EQ(back.fileSize, 5000000000LL);
  EXPECT_EQ(back.fileType, 0);
  EXPECT_EQ(back.ctime, 0);
  EXPECT_EQ(back.lockUser, 0);
}

TEST(FileInfoDeathTest, UnserialisableRecordExitsWith6) {
  FileInfo f;
  f.fileName = "\xff\xfe";  // not UTF-8: the JSON library refuses it
  EXPECT_EXIT(fileInfoToJson(f), testing::ExitedWithCode(6), "");
}

}  // namespace
}  // namespace tarvo
