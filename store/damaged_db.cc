// A sync folder's database that is not a sound SQLite file any more (cut
// short, overwritten, damaged by the disk) is moved aside and replaced by a
// fresh one: the folder syncs again, and the damaged file stays for a look.
#include <sqlite3.h>
#include <stdio.h>
#include <time.h>

#include "store/local_db.h"
#include "store/sql_exec.h"
#include "util/fatal.h"
#include "util/fs.h"
#include "util/local_time.h"

namespace tarvo {

namespace {

bool exists(const std::string& path) {
  PathStatus st;
  return statPath(path, &st) == 0;
}

// Files SQLite keeps beside the database; a journal left over from the
// damaged file must never be played into the fresh one.
const char* const kCompanions[] = {"-journal", "-wal", "-shm"};

}  // namespace

bool LocalDB::isDamaged() {
  std::string verdict;
  int rc = run("PRAGMA quick_check(1)", {}, [&verdict](sqlite3_stmt* row) {
    if (verdict.empty()) verdict = columnString(row, 0);
  });
  int primary = rc & 0xff;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return true;
  return rc == SQLITE_OK && verdict != "ok";
}

std::string LocalDB::openOrRebuild() {
  open();
  if (!isDamaged()) {
    openAndMigrate(true);
    return "";
  }
  std::string path = _path;
  close();
  time_t now = time(nullptr);
  struct tm local = localTimeOf(now);
  char suffix[40];
  strftime(suffix, sizeof suffix, ".damaged-%Y%m%d-%H%M%S", &local);
  std::string aside = path + suffix;
  for (int n = 1; exists(aside); ++n) aside = path + suffix + "." + std::to_string(n);
  if (winRename(path, aside) != 0)
    fatalExit(21, "the damaged database %s can not be moved aside\n", path.c_str());
  for (const char* companion : kCompanions) {
    if (exists(path + companion) && winRename(path + companion, aside + companion) != 0)
      fatalExit(21, "the damaged database's %s can not be moved aside\n", (path + companion).c_str());
  }
  printf("the database %s is damaged: moved aside to %s, a fresh one is built\n", path.c_str(),
         aside.c_str());
  _path = path;
  openAndMigrate(true);
  return aside;
}

}  // namespace tarvo
