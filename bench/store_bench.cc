// The store's per-file operations against bare SQLite on the same schema:
// 100,000 insertFile calls in one transaction, then 100,000 getFileByPath
// lookups, then 100,000 inserts each followed by the read-back of the new
// record (as the scan stores an item), each done once through LocalDB and
// once with hand-written prepared statements. Prints both rates and the store's share of the bare
// rate. The store's own diagnostic lines go to /dev/null while it is timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "util/config.h"
#include "store/local_db.h"
#include "store/schema.h"
#include "util/fs.h"

namespace tarvo {
namespace {

// The summary checks and rates all rest on this count. records() divides the index by 1000 to pick
// the folder, so 100,000 records fill folders 000 to 099.
constexpr int kRecords = 100000;
constexpr int32_t kSync = 1;

// A temporary folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/tarvo-bench-XXXXXX";
    _path = mkdtemp(pattern);
  }
  ~TempDir() {
    // FTW_DEPTH visits the content of a folder before the folder itself, so remove() meets each
    // folder already empty. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    // At most 16 folders are held open at a time.
    nftw(
        _path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return _path; }
  std::string operator/(const std::string& name) const { return joinPath(_path, name); }

 private:
  std::string _path;
};

// An owner that only counts, as cheap as the real one's bookkeeping.
class CountingOwner : public LocalDBOwner {
 public:
  int64_t rootFileId() override { return 1; }
  std::string uniqueId() override { return "1_1_1"; }
  void addFailure() override { updates++; }
  void addDownload(int32_t, int64_t) override { updates++; }
  void addUpload(int32_t, int64_t) override { updates++; }
  void downloadDone(int32_t, int64_t) override { updates++; }
  void uploadDone(int32_t, int64_t) override { updates++; }
  void countFolderToCreate(int32_t) override { updates++; }
  void folderCreated(int32_t) override { updates++; }
  void countDelete(int32_t) override { updates++; }
  int64_t updates = 0;
};

// What a first scan of a large folder stores: 100 folders of 1,000 files.
const std::vector<FileInfo>& records() {
  // Built on the first call and kept for the life of the process, so both sides insert the very
  // same records and later calls cost next to nothing.
  static std::vector<FileInfo> all = [] {
    std::vector<FileInfo> list;
    list.reserve(kRecords);
    char path[64];
    for (int i = 0; i < kRecords; i++) {
      snprintf(path, sizeof path, "./Root/folder%03d/file%06d.txt", i / 1000, i);
      // The file name starts at offset 17, after "./Root/" (7 characters), "folder012" (9) and a
      // slash. For i = 12345 the path is ./Root/folder012/file012345.txt, the name file012345.txt,
      // the parent 1012 and the size 16441. A change to the path format must change the offset
      // too.
      FileInfo r =
          newLocalFileInfo(TYPE_FILE, 7, path + 17, L_TO_CREATE, 1000 + i / 1000, path, 4096 + i);
      r.mTime = 1700000000 + i;
      r.actions = 0xfff;
      r.mark = 0;
      list.push_back(r);
    }
    return list;
  }();
  return all;
}

// The lookup order: every path once, shuffled the same way for both sides.
const std::vector<std::string>& lookupOrder() {
  static std::vector<std::string> order = [] {
    std::vector<std::string> paths;
    for (const FileInfo& r : records()) paths.push_back(r.path);
    // The constant seed gives every repetition and every run the same order, so rates from
    // different runs stay comparable.
    std::shuffle(paths.begin(), paths.end(), std::mt19937(12345));
    return paths;
  }();
  return order;
}

// Sends standard output to /dev/null while it lives.
class QuietStdout {
 public:
  QuietStdout() {
    // Text still in the stdio buffer belongs to the real output. Without this flush it would be
    // written after the switch and end up in /dev/null.
    fflush(stdout);
    // Keeps a second descriptor for the real output, since dup2 below closes descriptor 1 before
    // reusing it.
    _saved = dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    // The reverse of the constructor: what was printed during the quiet time must leave the buffer
    // before descriptor 1 is the real output again, or it would show up there.
    fflush(stdout);
    dup2(_saved, 1);
    ::close(_saved);
  }

 private:
  int _saved;
};

// A fresh store database in its own folder.
struct StoreDb {
  StoreDb() {
    // This setting is shared by the whole process. It is set before the LocalDB is made, and a
    // second StoreDb alive at the same time would change it for the first.
    config::dataDir = dir.path();
    QuietStdout quiet;
    db = std::make_unique<LocalDB>(kSync, &owner);
    db->openAndMigrate(true);
  }
  ~StoreDb() {
    QuietStdout quiet;
    // Destroyed here and not with the other members, so that anything printed while closing is
    // still diverted. quiet goes out of scope after this line.
    db.reset();
  }
  void fill() {
    QuietStdout quiet;
    db->beginT();
    for (const FileInfo& r : records()) db->insertFile(kSync, r);
    if (db->endT() != 0) abort();  // a bench of work rolled back measures nothing
  }
  // Members are destroyed in reverse order, so the folder is removed last, after the database in
  // it is closed, and owner outlives db, which was given its address.
  TempDir dir;
  CountingOwner owner;
  std::unique_ptr<LocalDB> db;
};

// The same schema, used through SQLite alone.
struct BareDb {
  BareDb() {
    sqlite3_open_v2((dir / "bare.sqlite").c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // The tables come before their indexes, and both before the statements below, because SQLite
    // resolves table and column names when it prepares a statement.
    for (const char* sql : {schema::kCreateFiles, schema::kIndexPath, schema::kIndexFileId,
                            schema::kIndexParentId, schema::kCreateFailedFiles})
      sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    for (const char* sql : schema::kLookupIndexes) sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    // The 21 placeholders are bound by position in insertOne, so the column list and the order of
    // the binds there have to change together.
    sqlite3_prepare_v2(db,
                       "INSERT into tarvo_files(syncId, fileId, type, fileType, currentVersion, "
                       "currentVersionSize, latestVersion, ownerId, creatorId, fileName, "
                       "l_status, r_status, parentId,path, actions, fileSize, mTime, mark, "
                       "batchId, lockUser, lockUserName) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    // The state is fixed at 0 in the text, so BareLookup finds its rows only while records()
    // leaves r_status at 0.
    sqlite3_prepare_v2(db, "select * from tarvo_files where path=? and r_status=0", -1, &byPath,
                       nullptr);
    sqlite3_prepare_v2(db,
                       "select * from tarvo_files where path=? and r_status=? and l_status=? and "
                       "fileId=?",
                       -1, &byPathAndState, nullptr);
  }
  ~BareDb() {
    // Statements are finalized before the connection: sqlite3_close_v2 puts off the real close
    // while any of them is left. The folder goes after this body, with the members.
    sqlite3_finalize(insert);
    sqlite3_finalize(byPath);
    sqlite3_finalize(byPathAndState);
    sqlite3_close_v2(db);
  }
  void insertOne(const FileInfo& r) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset. Resetting at
    // the start covers the previous call, whatever its result was.
    sqlite3_reset(insert);
    const int64_t numbers[] = {kSync,           r.fileId,         r.type,
                               r.fileType,      r.currentVersion, r.currentVersionSize,
                               r.latestVersion, r.ownerId,        r.creatorId};
    int i = 1;
    // The nine numbers take positions 1 to 9, which leaves i at 10 for fileName. The later binds
    // go on from there up to 21 for lockUserName.
    for (int64_t n : numbers) sqlite3_bind_int64(insert, i++, n);
    // SQLITE_STATIC makes SQLite use the string's own memory without a copy. That holds because r
    // outlives the step at the end of this call.
    sqlite3_bind_text(insert, i++, r.fileName.data(), r.fileName.size(), SQLITE_STATIC);
    sqlite3_bind_int64(insert, i++, r.l_status);
    sqlite3_bind_int64(insert, i++, r.r_status);
    sqlite3_bind_int64(insert, i++, r.parentId);
    sqlite3_bind_text(insert, i++, r.path.data(), r.path.size(), SQLITE_STATIC);
    // A braced list in a range-for needs one element type, hence the int64_t around the two
    // narrower fields. These six take positions 15 to 20.
    for (int64_t n :
         {int64_t{r.actions}, r.fileSize, r.mTime, int64_t{r.mark}, r.batchId, r.lockUser})
      sqlite3_bind_int64(insert, i++, n);
    sqlite3_bind_text(insert, i++, r.lockUserName.data(), r.lockUserName.size(), SQLITE_STATIC);
    sqlite3_step(insert);
  }
  bool lookup(const std::string& path, FileInfo* out) {
    sqlite3_reset(byPath);
    sqlite3_bind_text(byPath, 1, path.data(), path.size(), SQLITE_STATIC);
    return readRow(byPath, out);
  }
  bool readBack(const FileInfo& r, FileInfo* out) {
    sqlite3_reset(byPathAndState);
    sqlite3_bind_text(byPathAndState, 1, r.path.data(), r.path.size(), SQLITE_STATIC);
    sqlite3_bind_int64(byPathAndState, 2, r.r_status);
    sqlite3_bind_int64(byPathAndState, 3, r.l_status);
    sqlite3_bind_int64(byPathAndState, 4, r.fileId);
    return readRow(byPathAndState, out);
  }
  // One step and the row's columns into a record: the least a lookup does.
  static bool readRow(sqlite3_stmt* byPath, FileInfo* out) {
    // The parameter is whichever statement the caller has bound, from lookup or from readBack.
    // Further matches are not stepped to, and without a row out is left as it was.
    if (sqlite3_step(byPath) != SQLITE_ROW) return false;
    out->id = sqlite3_column_int64(byPath, 0);
    out->syncId = sqlite3_column_int(byPath, 1);
    out->fileId = sqlite3_column_int64(byPath, 2);
    out->type = sqlite3_column_int(byPath, 3);
    out->fileType = sqlite3_column_int(byPath, 4);
    out->currentVersion = sqlite3_column_int(byPath, 5);
    out->currentVersionSize = sqlite3_column_int64(byPath, 6);
    out->latestVersion = sqlite3_column_int(byPath, 7);
    out->ownerId = sqlite3_column_int64(byPath, 8);
    out->creatorId = sqlite3_column_int64(byPath, 9);
    // The text pointer is valid until the statement is stepped or reset again, so the assignment
    // to a string has to copy it here.
    out->fileName = reinterpret_cast<const char*>(sqlite3_column_text(byPath, 10));
    out->l_status = sqlite3_column_int(byPath, 11);
    out->r_status = sqlite3_column_int(byPath, 12);
    out->parentId = sqlite3_column_int64(byPath, 13);
    out->path = reinterpret_cast<const char*>(sqlite3_column_text(byPath, 14));
    out->actions = sqlite3_column_int(byPath, 15);
    out->fileSize = sqlite3_column_int64(byPath, 16);
    out->mTime = sqlite3_column_int64(byPath, 17);
    out->mark = sqlite3_column_int(byPath, 18);
    // The indexes follow the table's columns, not the insert list: 0 is the id, which the insert
    // leaves out, and 19 is a column that neither insertOne nor this reader uses. Hence the step
    // from 18 to 20.
    out->batchId = sqlite3_column_int64(byPath, 20);
    out->lockUser = sqlite3_column_int64(byPath, 21);
    // sqlite3_column_text returns null for an SQL NULL, which must not be assigned to a
    // std::string.
    const unsigned char* name = sqlite3_column_text(byPath, 22);
    out->lockUserName = name ? reinterpret_cast<const char*>(name) : "";
    return true;
  }
  void fill() {
    // One transaction around all inserts. Without it SQLite would commit after each one, and the
    // rate would mostly measure commits.
    sqlite3_exec(db, "begin exclusive transaction", nullptr, nullptr, nullptr);
    for (const FileInfo& r : records()) insertOne(r);
    sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
  }
  TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* byPath = nullptr;
  sqlite3_stmt* byPathAndState = nullptr;
};

void StoreInsert(benchmark::State& state) {
  // Builds the records before the timed loop, where fill() would otherwise build them on its first
  // call.
  records();
  StoreDb store;
  for (auto _ : state) store.fill();
  // The count is not multiplied by the iterations, so the rate is right only with the single
  // iteration that configure() sets.
  state.SetItemsProcessed(kRecords);
}

void BareInsert(benchmark::State& state) {
  records();
  BareDb bare;
  for (auto _ : state) bare.fill();
  state.SetItemsProcessed(kRecords);
}

void StoreLookup(benchmark::State& state) {
  StoreDb store;
  store.fill();
  // The shuffled list is also made before the timing starts. The filling above is not timed
  // either, so this measures lookups alone.
  const std::vector<std::string>& order = lookupOrder();
  int found = 0;
  for (auto _ : state) {
    QuietStdout quiet;
    FileInfo out;
    // Each hit adds 1. The total is compared with kRecords below, so a lookup that misses rows is
    // reported as an error and not as a fast result.
    for (const std::string& path : order) found += store.db->getFileByPath(path, -1, &out);
  }
  if (found != kRecords) state.SkipWithError("lookups missed rows");
  state.SetItemsProcessed(kRecords);
}

void BareLookup(benchmark::State& state) {
  BareDb bare;
  bare.fill();
  const std::vector<std::string>& order = lookupOrder();
  int found = 0;
  for (auto _ : state) {
    FileInfo out;
    for (const std::string& path : order) found += bare.lookup(path, &out);
  }
  if (found != kRecords) state.SkipWithError("lookups missed rows");
  state.SetItemsProcessed(kRecords);
}

// Every new record has fileId -1: its read-back must not walk the others.
void StoreReadBack(benchmark::State& state) {
  records();
  StoreDb store;
  int found = 0;
  for (auto _ : state) {
    QuietStdout quiet;
    FileInfo out;
    // The transaction's begin and end are inside the timed pass, as they are in BareReadBack, so
    // both sides pay for their commit.
    store.db->beginT();
    for (const FileInfo& r : records()) {
      store.db->insertFile(kSync, r);
      found += store.db->getFileByPathAndState(r, &out);
    }
    if (store.db->endT() != 0) abort();
  }
  if (found != kRecords) state.SkipWithError("read-backs missed rows");
  state.SetItemsProcessed(kRecords);
}

void BareReadBack(benchmark::State& state) {
  records();
  BareDb bare;
  int found = 0;
  for (auto _ : state) {
    FileInfo out;
    sqlite3_exec(bare.db, "begin exclusive transaction", nullptr, nullptr, nullptr);
    for (const FileInfo& r : records()) {
      bare.insertOne(r);
      // The row is not committed yet, but a connection sees its own changes, so the read-back
      // finds it within the open transaction.
      found += bare.readBack(r, &out);
    }
    sqlite3_exec(bare.db, "commit transaction", nullptr, nullptr, nullptr);
  }
  if (found != kRecords) state.SkipWithError("read-backs missed rows");
  state.SetItemsProcessed(kRecords);
}

// Each run is one pass of 100,000 operations on a fresh database.
void configure(benchmark::internal::Benchmark* b) {
  // A second iteration would work on the same database: StoreLookup would count 200,000 hits and
  // fail its check, and the inserts would add every record again. Repetitions call the function
  // anew, each with its own database. Real time is used so that waiting for the disk counts in the
  // rate.
  b->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(
      benchmark::kMillisecond);
}
// The names matter: main() puts "Store" or "Bare" before an operation name to find the two rates
// of a pair.
BENCHMARK(StoreInsert)->Apply(configure);
BENCHMARK(BareInsert)->Apply(configure);
BENCHMARK(StoreLookup)->Apply(configure);
BENCHMARK(BareLookup)->Apply(configure);
BENCHMARK(StoreReadBack)->Apply(configure);
BENCHMARK(BareReadBack)->Apply(configure);

// Keeps the median rate of every benchmark for the summary.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With several repetitions the median comes as an aggregate run of its own. With just one
      // there are no aggregates, so the plain run is taken instead.
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      auto it = run.counters.find("items_per_second");
      // Keyed by the bare function name, such as StoreInsert, without the iteration and repetition
      // suffixes of the printed name.
      if ((median || single) && it != run.counters.end())
        rates[run.run_name.function_name] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tarvo::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const std::map<std::string, const char*> names = {
      {"Insert", "insertFile"},
      {"Lookup", "getFileByPath"},
      {"ReadBack", "insertFile + getFileByPathAndState"}};
  for (const auto& [op, name] : names) {
    auto store = reporter.rates.find(std::string("Store") + op);
    auto bare = reporter.rates.find(std::string("Bare") + op);
    // A benchmark left out by a filter, or one that ended with an error, has no rate. Its pair is
    // then skipped, as there is nothing to compare.
    if (store == reporter.rates.end() || bare == reporter.rates.end()) continue;
    // For example, 400,000/s for the store against 500,000/s for bare SQLite prints 80.0%.
    printf("%s: store %.0f/s, bare SQLite %.0f/s, store reaches %.1f%% of bare\n", name,
           store->second, bare->second,
           100.0 * store->second / bare->second);
  }
  return 0;
}
