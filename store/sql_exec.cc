/*
 * Runs a batch of SQL text by preparing, binding, stepping and finalizing one statement at a time,
 * with the rest of the text carried from one to the next. Rows reach the caller through a
 * callback, where the column readers turn them into C++ values. The other helpers build statement
 * text and sort result codes. The first failure ends a batch, and statements that ran before it
 * are not rolled back here.
 */
#include "store/sql_exec.h"

#include <sqlite3.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace tarvo {
namespace {

// A parameter without a name, or a numbered one such as "?2", takes the next unnamed value and
// skips named ones in between; a named one leaves that position alone.
const SqlParam* findParam(const SqlParams& params, const char* name, size_t* nextUnnamed) {
  if (name && name[0] != '?') {
    for (const SqlParam& p : params)
      if (p.name && strcmp(p.name, name) == 0) return &p;
    return nullptr;
  }
  while (*nextUnnamed < params.size() && params[*nextUnnamed].name) ++*nextUnnamed;
  return *nextUnnamed < params.size() ? &params[(*nextUnnamed)++] : nullptr;
}

int bindAll(sqlite3_stmt* stmt, const SqlParams& params) {
  // Starts over for each statement: two statements with one "?" each both get the first unnamed
  // value.
  size_t nextUnnamed = 0;
  int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; i++) {
    const SqlParam* p = findParam(params, sqlite3_bind_parameter_name(stmt, i), &nextUnnamed);
    if (!p) return SQLITE_RANGE;  // a statement names a value nobody gave
    // SQLITE_STATIC makes SQLite read the text in place, so params must outlive the statement;
    // runSql finalizes it before returning.
    int rc = p->isText ? sqlite3_bind_text(stmt, i, p->text.data(),
                                           static_cast<int>(p->text.size()), SQLITE_STATIC)
                       : sqlite3_bind_int64(stmt, i, p->number);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

int runSql(sqlite3* db, const std::string& sql, const SqlParams& params, const SqlRowFn& onRow) {
  if (!db) return SQLITE_MISUSE;
  const char* rest = sql.c_str();
  while (*rest) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, rest, -1, &stmt, &tail);
    if (rc != SQLITE_OK) return rc;
    rest = tail;
    if (!stmt) continue;  // blanks or a lone ";"
    rc = bindAll(stmt, params);
    while (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        if (onRow) onRow(stmt);
        // SQLITE_ROW is not an error, so it is turned into OK to keep the loop stepping.
        rc = SQLITE_OK;
      } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
        break;
      }
    }
    // Reached after a failed bind or step too, so that the statement is released before the code
    // is returned.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

bool isRefusal(int rc) {
  // For example, 266 (SQLITE_IOERR_READ) becomes 10, SQLITE_IOERR.
  switch (rc & 0xff) {  // the primary code of an extended one
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

std::string sqlFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up an argument list, so it works on a copy and args stays fresh for the real
  // print.
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? n : 0, '\0');
  if (n > 0) vsnprintf(&text[0], n + 1, format, args);
  va_end(args);
  return text;
}

const char* columnText(sqlite3_stmt* row, int column) {
  return reinterpret_cast<const char*>(sqlite3_column_text(row, column));
}

int64_t columnInt64(sqlite3_stmt* row, int column) {
  const char* text = columnText(row, column);
  return text ? strtoll(text, nullptr, 10) : 0;
}

int32_t columnInt32(sqlite3_stmt* row, int column) {
  const char* text = columnText(row, column);
  return text ? static_cast<int32_t>(strtol(text, nullptr, 10)) : 0;
}

std::string columnString(sqlite3_stmt* row, int column) {
  const char* text = columnText(row, column);
  // The length is asked after the text, so it counts the bytes of that text form and keeps
  // embedded nulls.
  return text ? std::string(text, sqlite3_column_bytes(row, column)) : std::string();
}

std::string digestLiteral(const char* digest) {
  std::string text = digest ? digest : "";
  // One foreign character drops the whole text: "12ag" gives "", not "12a".
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return "";
  return text;
}

}  // namespace tarvo
