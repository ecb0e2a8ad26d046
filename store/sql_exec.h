// Running statements on a connection: numbers go into the statement text,
// every text (file names, paths, server data) travels as a bound parameter.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace tarvo {

// One value for a statement parameter; texts are copied.
struct SqlParam {
  SqlParam(int64_t value) : number(value) {}
  SqlParam(const std::string& value) : isText(true), text(value) {}
  SqlParam(const char* name, int64_t value) : name(name), number(value) {}
  SqlParam(const char* name, const std::string& value) : name(name), isText(true), text(value) {}

  const char* name = nullptr;  // ":tree" for a named parameter, nullptr for the next "?"
  bool isText = false;
  int64_t number = 0;
  std::string text;
};
using SqlParams = std::vector<SqlParam>;

// Called for each result row while the statement is positioned on it.
using SqlRowFn = std::function<void(sqlite3_stmt* row)>;

// Runs the statements of `sql` one after the other, like sqlite3_exec: a
// named parameter takes the value of that name, a "?" the next unnamed value.
// Stops at the first failure and returns its result code; SQLITE_OK when all
// statements ran. A statement batch is thus one call.
int runSql(sqlite3* db, const std::string& sql, const SqlParams& params = {},
           const SqlRowFn& onRow = nullptr);

// Whether a result code says the database could not carry the statement out
// now (full disk, I/O error, lock, busy, no memory, read-only or missing
// file), as against a statement the schema refuses (a constraint, say): the
// former may pass when tried again.
bool isRefusal(int rc);

// printf into a std::string; only for statements made of numbers.
std::string sqlFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A column as decimal text, the way sqlite3_exec hands values to its
// callback; nullptr for a null value.
const char* columnText(sqlite3_stmt* row, int column);
// Standard text-to-number readings: blanks and a sign allowed, reading stops
// at the first other character, no digits (or null) give 0.
int64_t columnInt64(sqlite3_stmt* row, int column);
int32_t columnInt32(sqlite3_stmt* row, int column);
std::string columnString(sqlite3_stmt* row, int column);

// The digest text that may be put into a statement: only the hexadecimal
// digits this system's MD5 functions produce. Anything else gives "" so that
// no other text can ever reach the statement.
std::string digestLiteral(const char* digest);

}  // namespace tarvo
