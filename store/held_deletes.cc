// The held_deletes table of a sync folder's database, and the counts the
// guard against mass deletion weighs a deletion with.
#include <sqlite3.h>
#include <stdio.h>

#include "store/local_db.h"
#include "store/sql_exec.h"
#include "store/tree_pattern.h"

namespace tarvo {

namespace {

long long ll(int64_t n) { return static_cast<long long>(n); }

}  // namespace

void LocalDB::createHeldDeletes() {
  exec("CREATE TABLE IF NOT EXISTS held_deletes(fileId integer PRIMARY KEY, side integer, "
       "state integer, r_status integer)");
}

std::vector<HeldDelete> LocalDB::listHeldDeletes() {
  std::vector<HeldDelete> rows;
  run("select fileId, side, state, r_status from held_deletes order by fileId", {},
         [&rows](sqlite3_stmt* row) {
           HeldDelete held;
           held.fileId = columnInt64(row, 0);
           held.side = static_cast<DeleteSide>(columnInt32(row, 1));
           held.state = static_cast<HeldState>(columnInt32(row, 2));
           held.rStatus = columnInt32(row, 3);
           rows.push_back(held);
         });
  return rows;
}

bool LocalDB::isDeleteHeld(int64_t fileId) {
  return selectNumber(sqlFormat("select count(*) from held_deletes where fileId=%lld", ll(fileId))) > 0;
}

void LocalDB::putHeldDelete(const HeldDelete& held) {
  int rc = exec(sqlFormat("INSERT OR REPLACE into held_deletes(fileId, side, state, r_status) "
                          "values(%lld, %d, %d, %d)",
                          ll(held.fileId), static_cast<int>(held.side),
                          static_cast<int>(held.state), held.rStatus));
  if (rc != SQLITE_OK) printf("could not store the held deletion of %lld: %d\n", ll(held.fileId), rc);
}

void LocalDB::holdListedDeletes() {
  exec(sqlFormat("UPDATE held_deletes SET state=%d where state=%d",
                 static_cast<int>(HeldState::kHeld), static_cast<int>(HeldState::kListed)));
}

void LocalDB::dropHeldDelete(int64_t fileId) {
  exec(sqlFormat("delete from held_deletes where fileId=%lld", ll(fileId)));
}

int64_t LocalDB::countSyncedItems(int32_t syncId, int64_t rootFileId) {
  return selectNumber(sqlFormat("select count(*) from tarvo_files where syncId=%d and fileId>0 and "
                                "fileId!=%lld and r_status=%d",
                                syncId, ll(rootFileId), R_LIVE));
}

int64_t LocalDB::countItemsInTree(int32_t syncId, const std::string& path) {
  int64_t count = 0;
  run(
         sqlFormat("select count(*) from tarvo_files where syncId=%d and fileId>0 and r_status=%d and ",
                   syncId, R_LIVE) +
             inTree(),
         {{":path", path}, {":below", belowPattern(path)}},
         [&count](sqlite3_stmt* row) { count = columnInt64(row, 0); });
  return count;
}

void LocalDB::forgetTree(int32_t syncId, const std::string& path) {
  run(sqlFormat("delete from tarvo_files where syncId=%d and ", syncId) + inTree(),
         {{":path", path}, {":below", belowPattern(path)}});
}

}  // namespace tarvo
