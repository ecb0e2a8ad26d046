// The connection itself: path, opening, transactions, closing and the seven
// cached statements.
#include "store/local_db.h"

#include <inttypes.h>
#include <sqlite3.h>
#include <stdio.h>

#include <utility>

#include "util/config.h"
#include "store/file_row.h"
#include "store/sql_exec.h"
#include "util/fatal.h"
#include "util/fs.h"

namespace tarvo {

namespace {

struct CachedText {
  const char* sql;
  int exitCode;  // when the prepare fails
};

// In the order of LocalDB::Cached.
const CachedText kCachedTexts[] = {
    {"select * from tarvo_files where path=? and r_status=0", 32},
    {"select * from tarvo_files where path=? and r_status=? and l_status=? and fileId=?", 32},
    {"select * from tarvo_files where syncId=?  and path=?", 32},
    {"select * from tarvo_files where parentId=? and path=? and r_status=0", 33},
    {"select * from tarvo_files where id=? and r_status=0", 31},
    {"select * from tarvo_files where syncId=? and fileId=?", 29},
    {"INSERT into tarvo_files(syncId, fileId, type, fileType, currentVersion, "
     "currentVersionSize, latestVersion, ownerId, creatorId, fileName, l_status, r_status, "
     "parentId,path, actions, fileSize, mTime, mark, batchId, lockUser, lockUserName) "
     "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
     39},
};

// The busy timeout: a statement meeting another connection's lock retries
// this long before it fails with "database is locked".
constexpr int kBusyTimeoutMs = 120000;

}  // namespace

LocalDB::LocalDB() : _path(joinPath(config::dataDir, "db.sqlite")) {}

LocalDB::LocalDB(int32_t syncId, LocalDBOwner* owner)
    : _path(joinPath(config::dataDir, "data" + std::to_string(syncId) + ".sqlite")),
      _owner(owner) {}

LocalDB::~LocalDB() {
  finalizeCached();
  close();
}

void LocalDB::open() {
  if (_connection) return;
  // A closed connection forgets its path; SQLite would open a temporary
  // database for an empty one, and the records would silently vanish.
  if (_path.empty()) fatalExit(5, "Can't open database: no path\n");
  size_t sep = _path.rfind(kPathSep);
  if (sep != std::string::npos && sep > 0) {
    std::string folder = _path.substr(0, sep);
    PathStatus st;
    if (statPath(folder, &st) != 0) createFolder(folder);
  }
  int rc =
      sqlite3_open_v2(_path.c_str(), &_connection,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) fatalExit(5, "Can't open database %s: %d\n", _path.c_str(), rc);
  sqlite3_busy_timeout(_connection, kBusyTimeoutMs);
}

void LocalDB::openAndMigrate(bool withSchema) {
  open();
  if (!withSchema) return;
  createOrMigrate();
  repairStates();
}

void LocalDB::beginT() {
  int rc = exec("begin exclusive transaction");
  if (rc != SQLITE_OK) fatalExit(3, "beginT failed----%d\n", rc);
  _inT = true;
  printf("beginT succeed...\n");
}

bool LocalDB::tryBeginT() {
  int rc = exec("begin exclusive transaction");
  if (rc != SQLITE_OK) {
    printf("beginT failed----%d, going on without a transaction\n", rc);
    return false;
  }
  _inT = true;
  printf("beginT succeed...\n");
  return true;
}

int64_t LocalDB::totalChanges() const {
  return _connection ? sqlite3_total_changes64(_connection) : 0;
}

void LocalDB::releaseCache() {
  if (_connection) sqlite3_db_release_memory(_connection);
}

int LocalDB::endT() {
  const bool began = _inT;
  _inT = false;
  int refused = _refusedRc;
  int count = _refusedCount;
  std::string what;
  what.swap(_refusedSql);
  _refusedRc = SQLITE_OK;
  _refusedCount = 0;
  if (refused == SQLITE_OK) {
    int rc = exec("commit transaction");
    if (rc == SQLITE_OK) {
      printf("endT succeed...\n");
      return SQLITE_OK;
    }
    if (!began || !isRefusal(rc)) fatalExit(4, "endT failed----%d\n", rc);
    refused = rc;
    count = 1;
    what = "commit transaction";
  }
  // A commit would keep the work of the statements that passed and lose the
  // refused ones without a word to the caller.
  if (_connection && !sqlite3_get_autocommit(_connection)) exec("rollback transaction");
  printf("endT: rolled back, the database refused %d statement(s), the first with %d (%s): %s\n",
         count, refused, sqlite3_errstr(refused), what.c_str());
  return refused;
}

void LocalDB::close() {
  finalizeCached();
  if (_connection) {
    // _v2 defers the close while statements of others are still active
    // instead of failing with SQLITE_BUSY.
    int rc = sqlite3_close_v2(_connection);
    if (rc != SQLITE_OK)
      fatalExit(101, "DB-connection 0x%" PRIxPTR " can not be closed: %d\n",
                reinterpret_cast<uintptr_t>(_connection), rc);
    // 0x and hex digits on every platform (%p has no "0x" on Windows).
    printf("DB-connection 0x%" PRIxPTR " is closed successfully\n",
           reinterpret_cast<uintptr_t>(_connection));
    _connection = nullptr;
  }
  _path.clear();
}

sqlite3_stmt* LocalDB::cached(Cached which) {
  sqlite3_stmt*& stmt = _cached[which];
  if (!stmt) {
    int rc = sqlite3_prepare_v2(_connection, kCachedTexts[which].sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      if (which == kById) printf("2:prepare statement NOT OK, %d\n", rc);
      fatalExit(kCachedTexts[which].exitCode, "prepare statement failed: %d\n", rc);
    }
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return stmt;
}

void LocalDB::finalizeCached() {
  for (sqlite3_stmt*& stmt : _cached) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
}

bool LocalDB::lookupOne(sqlite3_stmt* stmt, FileInfo* out) {
  // Read into a local record: *out may be the very record whose path is
  // bound to the statement.
  FileInfo record;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    readRowByPosition(stmt, &record);
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) printf("0: two many result:%d\n", rc);
  } else if (rc != SQLITE_DONE) {
    fatalExit(20, "1: can't get Data:%d\n", rc);
  }
  // A statement left on a row would keep its read lock on the file and
  // hold off every other connection's commit.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  *out = std::move(record);
  return out->found();
}

int LocalDB::listByName(const std::string& sql, const FileInfoFn& f) {
  return run(sql, {}, [&f](sqlite3_stmt* row) {
    FileInfo record;
    readRowByName(row, &record);
    f(record);
  });
}

int64_t LocalDB::selectNumber(const std::string& sql) {
  int64_t value = 0;
  int rc =
      run(sql, {}, [&value](sqlite3_stmt* row) { value = columnInt64(row, 0); });
  return rc == SQLITE_OK ? value : 0;
}

int LocalDB::exec(const std::string& sql) { return run(sql); }

int LocalDB::run(const std::string& sql, const SqlParams& params, const SqlRowFn& onRow) {
  if (_inT && _connection && sqlite3_get_autocommit(_connection)) {
    // SQLite ended the transaction itself on an earlier refusal (it may on a
    // full disk or an I/O error): what follows goes into a new one, rolled
    // back with it, rather than into the file statement by statement.
    runSql(_connection, "begin exclusive transaction");
  }
  int rc = runSql(_connection, sql, params, onRow);
  if (rc != SQLITE_OK) noteRefusal(rc, sql);
  return rc;
}

void LocalDB::noteRefusal(int rc, const std::string& sql) {
  if (!_inT || !isRefusal(rc)) return;
  if (_refusedCount++ > 0) return;
  _refusedRc = rc;
  // Numbers only: every text travels as a bound parameter.
  _refusedSql = sql.size() > 120 ? sql.substr(0, 120) + "..." : sql;
}

}  // namespace tarvo
