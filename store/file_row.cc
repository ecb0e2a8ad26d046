/*
 * Turns the current row of an sqlite3 statement into a FileInfo in two ways. One reader takes
 * values by fixed column index and lets SQLite convert them; the other walks whatever columns the
 * result has, matches their names against a table of member pointers and parses the decimal text.
 * Both write into a record the caller supplies and neither resets it first, so a field that is not
 * written keeps its earlier value. Stepping the statement onto a row is left to the caller.
 */
#include "store/file_row.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include "store/sql_exec.h"

namespace tarvo {

namespace {

// A null text leaves the digest as it was. strncpy writes no terminator when the text fills the
// limit, so the last byte is set by hand; a longer text is cut to fit.
void copyDigest(const char* text, FileInfo* out) {
  if (!text) return;
  strncpy(out->digest, text, sizeof out->digest - 1);
  out->digest[sizeof out->digest - 1] = 0;
}

// The text is fetched before its byte count because fetching may convert the value and change its
// length. Passing the count keeps embedded zero bytes.
std::string positionText(sqlite3_stmt* row, int column) {
  const unsigned char* text = sqlite3_column_text(row, column);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(row, column));
}

}  // namespace

// The indexes are tied to the table's column order: a column added in the middle would silently
// shift the fields after it.
void readRowByPosition(sqlite3_stmt* row, FileInfo* out) {
  auto i32 = [row](int c) { return sqlite3_column_int(row, c); };
  auto i64 = [row](int c) { return static_cast<int64_t>(sqlite3_column_int64(row, c)); };
  out->id = i64(0);
  out->syncId = i32(1);
  out->fileId = i64(2);
  out->type = i32(3);
  out->fileType = i32(4);
  out->currentVersion = i32(5);
  out->currentVersionSize = i64(6);
  out->latestVersion = i32(7);
  out->ownerId = i64(8);
  out->creatorId = i64(9);
  out->fileName = positionText(row, 10);
  out->l_status = i32(11);
  out->r_status = i32(12);
  out->parentId = i64(13);
  out->path = positionText(row, 14);
  out->actions = i32(15);
  out->fileSize = i64(16);
  out->mTime = i64(17);
  out->mark = i32(18);
  copyDigest(columnText(row, 19), out);
  out->batchId = i64(20);
  out->lockUser = i64(21);
  out->lockUserName = positionText(row, 22);
  // Added last by the migration, so at the end in every database.
  if (sqlite3_column_count(row) > 23) out->recordTime = i64(23);
}

namespace {

// The columns read by name, each with the field it fills.
struct Column {
  const char* name;
  // One of the three member pointers is set in each entry. The reader tests int64Field, then
  // int32Field, and uses textField untested, so an entry with none set would break it.
  int64_t FileInfo::*int64Field;
  int32_t FileInfo::*int32Field;
  std::string FileInfo::*textField;
};

// The digest is a char array that fits none of the pointer types, so readRowByName handles it
// before this lookup.
const Column kColumns[] = {
    {"id", &FileInfo::id, nullptr, nullptr},
    {"fileId", &FileInfo::fileId, nullptr, nullptr},
    {"ownerId", &FileInfo::ownerId, nullptr, nullptr},
    {"creatorId", &FileInfo::creatorId, nullptr, nullptr},
    {"parentId", &FileInfo::parentId, nullptr, nullptr},
    {"currentVersionSize", &FileInfo::currentVersionSize, nullptr, nullptr},
    {"fileSize", &FileInfo::fileSize, nullptr, nullptr},
    {"mTime", &FileInfo::mTime, nullptr, nullptr},
    {"batchId", &FileInfo::batchId, nullptr, nullptr},
    {"lockUser", &FileInfo::lockUser, nullptr, nullptr},
    {"recordTime", &FileInfo::recordTime, nullptr, nullptr},
    {"currentVersion", nullptr, &FileInfo::currentVersion, nullptr},
    {"latestVersion", nullptr, &FileInfo::latestVersion, nullptr},
    {"r_status", nullptr, &FileInfo::r_status, nullptr},
    {"l_status", nullptr, &FileInfo::l_status, nullptr},
    {"type", nullptr, &FileInfo::type, nullptr},
    {"fileType", nullptr, &FileInfo::fileType, nullptr},
    {"actions", nullptr, &FileInfo::actions, nullptr},
    {"mark", nullptr, &FileInfo::mark, nullptr},
    {"fileName", nullptr, nullptr, &FileInfo::fileName},
    {"path", nullptr, nullptr, &FileInfo::path},
    {"lockUserName", nullptr, nullptr, &FileInfo::lockUserName},
};

}  // namespace

void readRowByName(sqlite3_stmt* row, FileInfo* out) {
  int count = sqlite3_column_count(row);
  for (int c = 0; c < count; c++) {
    const char* name = sqlite3_column_name(row, c);
    const char* text = columnText(row, c);
    // Skipping a null here keeps the record's default, whereas the reader by position would write
    // 0.
    if (!name || !text) continue;
    if (strcmp(name, "digest") == 0) {
      copyDigest(text, out);
      continue;
    }
    for (const Column& column : kColumns) {
      if (strcmp(column.name, name) != 0) continue;
      if (column.int64Field)
        out->*column.int64Field = strtoll(text, nullptr, 10);
      else if (column.int32Field)
        out->*column.int32Field = static_cast<int32_t>(strtol(text, nullptr, 10));
      else
        out->*column.textField = columnString(row, c);
      break;
    }
  }
}

}  // namespace tarvo
