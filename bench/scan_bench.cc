// The full local scan of a large tree through the engine's StorageHandler,
// against the least the same work needs, in the same process and run:
//
//   first scan:  the engine's scan of a tree it has never seen, against a
//                stat walk of the tree that inserts one row per item into a
//                fresh database of the same schema, in one transaction;
//   re-scan:     the engine's scan of the same tree unchanged, against a
//                stat walk that looks every item up by path in the filled
//                database, in one transaction.
//
// Usage: scan_bench [--files N] [--folders N] [--rounds N] [--work DIR]
// (defaults: 100,000 files in 1,000 folders, 3 rounds, the tree below /tmp;
// the median is given,
// of the wall-clock time and of the CPU time the scanning thread used).
//
// With --idle SECONDS it measures the idle engine instead: the tree recorded
// and synced, the handler's task thread running its idle passes for that
// long (as often as its wait rule lets it with a 5-second sync interval); the process's CPU time and resident memory, against the
// same with an empty sync folder, in the same process and run. No server
// answers: every request is refused at once, so a pass is the engine's own
// work (pending counts, the database check, the pending-download scan).
// The engine's diagnostic lines go to a file while it is timed; their count
// per item is printed too.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addon/sync_manager.h"
#include "engine/storage_handler.h"
#include "server/server_connection.h"
#include "store/schema.h"
#include "store/settings.h"
#include "util/config.h"
#include "util/fs.h"

namespace tarvo {
namespace {

constexpr int32_t kSync = 3;
const char kInsertText[] =
    "INSERT into tarvo_files(syncId, fileId, type, fileType, currentVersion, "
    "currentVersionSize, latestVersion, ownerId, creatorId, fileName, l_status, r_status, "
    "parentId,path, actions, fileSize, mTime, mark, batchId, lockUser, lockUserName) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

double seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double threadCpuSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Wall-clock time, and the CPU time of the calling thread, which runs both
// the engine's scan and the baseline: the two close together say the work is
// bound by the processor, not by waits for the disk.
struct Timing {
  double wall = 0, cpu = 0;
};

Timing timed(const std::function<void()>& f) {
  Timing t;
  double cpu = threadCpuSeconds();
  t.wall = seconds(f);
  t.cpu = threadCpuSeconds() - cpu;
  return t;
}

// Standard output goes to `file` while it lives (appended).
class StdoutTo {
 public:
  explicit StdoutTo(const std::string& file) {
    fflush(stdout);
    _saved = dup(1);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutTo() {
    fflush(stdout);
    dup2(_saved, 1);
    ::close(_saved);
  }

 private:
  int _saved;
};

int64_t countLines(const std::string& file) {
  FILE* f = fopen(file.c_str(), "r");
  if (!f) return 0;
  int64_t lines = 0;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) lines += std::count(buffer, buffer + n, '\n');
  fclose(f);
  return lines;
}

// Calls f for every item below `folder` (relative path, stat), depth first:
// what any scan must do at least. Each folder's names are taken in order,
// as the engine takes them: in the order the file system lists them, every
// insert and lookup lands on another page of the path indexes, and the
// floor would be slower than it need be.
void statWalk(const std::string& folder, const std::string& rel,
              const std::function<void(const std::string&, const struct stat&)>& f) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string abs = folder + "/" + name, relPath = rel + "/" + name;
    struct stat st;
    if (lstat(abs.c_str(), &st) != 0) continue;
    f(relPath, st);
    if (S_ISDIR(st.st_mode)) statWalk(abs, relPath, f);
  }
}

// A database of the engine's schema used through SQLite alone.
class BareDb {
 public:
  explicit BareDb(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    for (const char* sql : {schema::kCreateFiles, schema::kIndexPath, schema::kIndexFileId,
                            schema::kIndexParentId, schema::kCreateFailedFiles})
      sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
    for (const char* sql : schema::kLookupIndexes) sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(_db, kInsertText, -1, &_insert, nullptr);
    sqlite3_prepare_v2(_db, "select * from tarvo_files where path=? and r_status=0", -1, &_byPath,
                       nullptr);
  }
  ~BareDb() {
    sqlite3_finalize(_insert);
    sqlite3_finalize(_byPath);
    sqlite3_close_v2(_db);
  }
  void begin() { sqlite3_exec(_db, "begin exclusive transaction", nullptr, nullptr, nullptr); }
  void commit() { sqlite3_exec(_db, "commit transaction", nullptr, nullptr, nullptr); }
  void insert(const std::string& path, const struct stat& st) {
    sqlite3_reset(_insert);
    const char* name = strrchr(path.c_str(), '/') + 1;
    bool folder = S_ISDIR(st.st_mode);
    const int64_t numbers[] = {kSync, -1, folder ? 2 : 1, 0, 0, st.st_size, 0, 7, 7};
    int i = 1;
    for (int64_t n : numbers) sqlite3_bind_int64(_insert, i++, n);
    sqlite3_bind_text(_insert, i++, name, -1, SQLITE_STATIC);
    for (int64_t n : {3, 0, -1}) sqlite3_bind_int64(_insert, i++, n);
    sqlite3_bind_text(_insert, i++, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    for (int64_t n : {int64_t{0xfff}, int64_t{st.st_size}, int64_t{st.st_mtime}, int64_t{0},
                      int64_t{500}, int64_t{0}})
      sqlite3_bind_int64(_insert, i++, n);
    sqlite3_bind_text(_insert, i++, "", 0, SQLITE_STATIC);
    sqlite3_step(_insert);
  }
  // The row of `path`, its columns read: the least a lookup does.
  bool lookup(const std::string& path, int64_t* mTime) {
    sqlite3_reset(_byPath);
    sqlite3_bind_text(_byPath, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    if (sqlite3_step(_byPath) != SQLITE_ROW) return false;
    for (int c = 0; c < sqlite3_column_count(_byPath); c++)
      if (sqlite3_column_type(_byPath, c) == SQLITE_TEXT) sqlite3_column_text(_byPath, c);
    *mTime = sqlite3_column_int64(_byPath, 17);
    return true;
  }

 private:
  sqlite3* _db = nullptr;
  sqlite3_stmt* _insert = nullptr;
  sqlite3_stmt* _byPath = nullptr;
};

void buildTree(const std::string& root, int files, int folders) {
  mkdir(root.c_str(), 0755);
  char name[64];
  for (int d = 0; d < folders; d++) {
    snprintf(name, sizeof name, "/folder%04d", d);
    std::string folder = root + name;
    mkdir(folder.c_str(), 0755);
    int here = files / folders + (d < files % folders ? 1 : 0);
    for (int f = 0; f < here; f++) {
      snprintf(name, sizeof name, "/file%06d.txt", f);
      int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (write(fd, name, strlen(name)) < 0) perror("write");
      ::close(fd);
    }
  }
}

// The size of each table and index of a database, from SQLite's dbstat
// (built into most SQLite libraries; the line says so when it is not).
std::string objectSizes(const std::string& dbPath, int64_t records) {
  sqlite3* db;
  sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  int rc = sqlite3_prepare_v2(db,
                              "select name, sum(pgsize), sum(payload), sum(unused) from dbstat "
                              "group by name order by sum(pgsize) desc",
                              -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    out = "  (no dbstat in this SQLite)\n";
  } else {
    char line[256];
    int64_t total = 0, rest = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      int64_t bytes = sqlite3_column_int64(stmt, 1), payload = sqlite3_column_int64(stmt, 2),
              unused = sqlite3_column_int64(stmt, 3);
      total += bytes;
      // The schema, the statistics and a few pages of failed_files.
      if (bytes < 64 * 1024) {
        rest += bytes;
        continue;
      }
      // Payload is the rows' own bytes; the rest of a page is cell pointers,
      // headers and room left free by page splits.
      snprintf(line, sizeof line, "  %-32s %7.1f MiB, %5.1f B a record, %3.0f%% payload, %3.0f%% free\n",
               reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), bytes / 1048576.0,
               static_cast<double>(bytes) / records, 100.0 * payload / bytes,
               100.0 * unused / bytes);
      out += line;
    }
    snprintf(line, sizeof line, "  %-32s %7.1f MiB\n", "the rest", rest / 1048576.0);
    out += line;
    snprintf(line, sizeof line, "  %-32s %7.1f MiB, %5.1f B a record\n", "all", total / 1048576.0,
             static_cast<double>(total) / records);
    out += line;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// Every record as a finished upload of the whole tree leaves it: a fileId
// from the cloud, its folder's fileId as parent, the content's digest, in
// the cloud and nothing pending. One statement in id order, where the real
// uploads come one by one: the indexes may end up a little denser than a
// real folder's.
void markUploaded(const std::string& dbPath) {
  sqlite3* db;
  sqlite3_open(dbPath.c_str(), &db);
  sqlite3_exec(db,
               "begin;"
               "UPDATE tarvo_files SET fileId=id+1000000, l_status=0, "
               "digest=lower(hex(randomblob(16))) WHERE id>1;"
               "UPDATE tarvo_files SET parentId=coalesce((select p.fileId from tarvo_files p where "
               "p.path=rtrim(rtrim(tarvo_files.path, replace(tarvo_files.path, '/', '')), '/')), "
               "500) WHERE id>1;"
               "commit;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

struct Figures {
  Timing engineFirst, bareFirst, engineRescan, bareRescan;
  int64_t records, linesFirst, linesRescan;
  std::string sizesScanned, sizesUploaded;
};

int64_t countRows(const std::string& dbPath) {
  sqlite3* db;
  sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt;
  sqlite3_prepare_v2(db, "select count(*) from tarvo_files", -1, &stmt, nullptr);
  int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

// The handler of the sync folder at `tree`, with the root's record and marker
// as the host leaves them after adding the folder. Its output goes to `log`.
std::unique_ptr<StorageHandler> openRootHandler(SyncManager* manager, const std::string& tree,
                                                const std::string& log) {
  FileInfo root;
  root.fileId = 500;
  root.fileName = "Root";
  root.type = TYPE_FOLDER;
  root.actions = 0xfff;
  root.ownerId = 7;
  root.path = "./Root";
  root.l_status = L_SYNCED;
  StdoutTo quiet(log);
  auto handler = std::make_unique<StorageHandler>(kSync, root, tree, std::vector<int64_t>{},
                                                  manager, 0, false, 77, 0);
  handler->db().insertFile(kSync, root);
  root.id = 1;
  handler->db().resetHiddenFile(tree, root);
  return handler;
}

// One round: a fresh data folder, both scans through the engine and both
// baselines.
Figures runRound(SyncManager* manager, const std::string& work, const std::string& tree,
                 int round, bool withSizes) {
  Figures out{};
  std::string data = work + "/data" + std::to_string(round);
  mkdir(data.c_str(), 0755);
  mkdir((data + "/trash").c_str(), 0755);
  config::dataDir = data;
  std::string log = work + "/engine" + std::to_string(round) + ".log";
  // The markers of the round before are moved out of the tree, not removed:
  // ext4 without a journal passes over every inode freed in the last seconds
  // when it allocates one, so each marker the scan writes right after a
  // thousand were removed would pay for all of them.
  std::string kept = work + "/markers" + std::to_string(round);
  mkdir(kept.c_str(), 0755);
  rename((tree + "/" + config::hiddenFileName).c_str(), (kept + "/root").c_str());
  for (int d = 0;; d++) {
    char name[64];
    snprintf(name, sizeof name, "/folder%04d/", d);
    std::string to = kept + "/" + std::to_string(d);
    if (rename((tree + name + config::hiddenFileName).c_str(), to.c_str()) != 0) break;
  }

  {
    BareDb bare(data + "/bare.sqlite");
    out.bareFirst = timed([&] {
      bare.begin();
      statWalk(tree, "./Root", [&](const std::string& rel, const struct stat& st) {
        bare.insert(rel, st);
      });
      bare.commit();
    });
    int64_t found = 0, mTime = 0;
    out.bareRescan = timed([&] {
      bare.begin();
      statWalk(tree, "./Root", [&](const std::string& rel, const struct stat&) {
        found += bare.lookup(rel, &mTime);
      });
      bare.commit();
    });
    if (found == 0) fprintf(stderr, "bare lookups found nothing\n");
  }

  std::unique_ptr<StorageHandler> handler = openRootHandler(manager, tree, log);
  int64_t before = countLines(log);
  {
    StdoutTo quiet(log);
    out.engineFirst = timed([&] { handler->checkLocal_FS(); });
  }
  int64_t afterFirst = countLines(log);
  {
    StdoutTo quiet(log);
    out.engineRescan = timed([&] { handler->checkLocal_FS(); });
  }
  out.linesFirst = afterFirst - before;
  out.linesRescan = countLines(log) - afterFirst;
  {
    StdoutTo quiet(log);
    handler.reset();
  }
  std::string dbPath = data + "/data" + std::to_string(kSync) + ".sqlite";
  out.records = countRows(dbPath);
  if (withSizes) {
    out.sizesScanned = objectSizes(dbPath, out.records);
    markUploaded(dbPath);
    out.sizesUploaded = objectSizes(dbPath, out.records);
  }
  removeTree(data);
  remove(log.c_str());
  return out;
}

double cpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's resident memory in MiB.
double residentMiB() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  double kib = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
  fclose(f);
  return kib / 1024;
}

struct IdleFigures {
  double cpu;       // seconds over the measured time
  double resident;  // MiB at its end
  int64_t passes;   // idle passes in the measured time
  int64_t records;
};

// The handler of a sync folder whose tree is recorded and synced, idle for
// `duration` seconds after a warm-up pass.
IdleFigures idleRun(SyncManager* manager, const std::string& data, const std::string& tree,
                    int duration) {
  IdleFigures out{};
  mkdir(data.c_str(), 0755);
  mkdir((data + "/trash").c_str(), 0755);
  config::dataDir = data;
  std::string log = data + "/engine.log";
  remove((tree + "/" + config::hiddenFileName).c_str());
  std::unique_ptr<StorageHandler> handler = openRootHandler(manager, tree, log);
  {
    StdoutTo quiet(log);
    handler->checkLocal_FS();
  }
  // Every record as a finished sync leaves it: in the cloud, nothing pending.
  std::string dbPath = data + "/data" + std::to_string(kSync) + ".sqlite";
  {
    sqlite3* db;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_exec(db, "UPDATE tarvo_files SET l_status=0, fileId=id+1000000, parentId=500 "
                     "WHERE id>1", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  out.records = countRows(dbPath);
  int64_t before = 0;
  {
    StdoutTo quiet(log);
    handler->start(false);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the first pass
    before = countLines(log);
    double cpu = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(duration));
    out.cpu = cpuSeconds() - cpu;
    out.resident = residentMiB();
    fflush(stdout);
  }
  // Each idle pass prints this line once.
  {
    FILE* f = fopen(log.c_str(), "r");
    char line[4096];
    int64_t n = 0;
    while (f && fgets(line, sizeof line, f))
      if (++n > before && !strcmp(line, "got an empty task...\n")) ++out.passes;
    if (f) fclose(f);
  }
  {
    StdoutTo quiet(log);
    handler.reset();
  }
  removeTree(data);
  return out;
}

int idleMain(SyncManager* manager, const std::string& work, const std::string& tree,
             int duration) {
  bAuthenticated = true;
  Settings settings = currentSettings();
  settings.syncTimeInterval = 5.01f / 60;  // 5 s
  storeSettings(settings);
  std::string empty = work + "/empty/Root";
  mkdir((work + "/empty").c_str(), 0755);
  mkdir(empty.c_str(), 0755);
  IdleFigures base = idleRun(manager, work + "/idle-empty", empty, duration);
  IdleFigures full = idleRun(manager, work + "/idle-full", tree, duration);
  removeTree(work);
  printf("idle, empty folder (%lld record):  %.4f s CPU in %d s, %lld passes, resident %.1f MiB\n",
         static_cast<long long>(base.records), base.cpu, duration,
         static_cast<long long>(base.passes), base.resident);
  printf("idle, %lld records synced: %.4f s CPU in %d s, %lld passes, resident %.1f MiB\n",
         static_cast<long long>(full.records), full.cpu, duration,
         static_cast<long long>(full.passes), full.resident);
  double perPassFull = full.passes ? full.cpu / full.passes : 0;
  double perPassBase = base.passes ? base.cpu / base.passes : 0;
  printf("idle CPU per pass: synced tree %.4f s, empty folder %.4f s, ratio %.2fx\n", perPassFull,
         perPassBase, perPassBase > 0 ? perPassFull / perPassBase : 0.0);
  printf("resident memory: synced tree %.1f MiB (goal <= 100 MB), empty folder %.1f MiB\n",
         full.resident, base.resident);
  fflush(stdout);
  _exit(full.passes > 0 && base.passes > 0 ? 0 : 1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
  using namespace tarvo;
  int files = 100000, folders = 1000, rounds = 3, idle = 0;
  std::string workParent = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--files")) files = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--idle")) idle = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--folders")) folders = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--work")) workParent = argv[i + 1];
    else {
      fprintf(stderr,
              "usage: scan_bench [--files N] [--folders N] [--rounds N] [--idle S] [--work DIR]\n");
      return 2;
    }
  }
  if (files < 1 || folders < 1 || rounds < 1 || idle < 0) {
    fprintf(stderr, "scan_bench: counts must be positive\n");
    return 2;
  }
  std::string pattern = workParent + "/tarvo-scan-bench-XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    perror(workParent.c_str());
    return 2;
  }
  std::string work = pattern;
  std::string tree = work + "/Root";
  config::account = 1001;
  config::sessionId = "s";
  config::hiddenFileName = ".tarvo";
  double built = seconds([&] { buildTree(tree, files, folders); });
  printf("tree: %d files in %d folders, built in %.2f s\n", files, folders, built);

  // The manager is not initialised: no server session, no pools. The scan
  // needs only its main database, opened here with the one table it writes.
  config::dataDir = work;
  static SyncManager* manager = new SyncManager();  // lives until the process ends
  manager->mainDb().open();
  {
    sqlite3* db;
    sqlite3_open((work + "/db.sqlite").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE syncFolders(id INTEGER, lastParseTime INTEGER);"
                     "INSERT INTO syncFolders VALUES(3, 0);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  if (idle > 0) return idleMain(manager, work, tree, idle);

  std::vector<Figures> figures;
  int64_t records = 0, linesFirst = 0, linesRescan = 0;
  for (int r = 0; r < rounds; r++) {
    Figures f = runRound(manager, work, tree, r, r + 1 == rounds);
    printf("round %d: first scan engine %.3f s (CPU %.3f s), bare %.3f s (CPU %.3f s); "
           "re-scan engine %.3f s (CPU %.3f s), bare %.3f s (CPU %.3f s)\n",
           r + 1, f.engineFirst.wall, f.engineFirst.cpu, f.bareFirst.wall, f.bareFirst.cpu,
           f.engineRescan.wall, f.engineRescan.cpu, f.bareRescan.wall, f.bareRescan.cpu);
    fflush(stdout);  // a round at a million files takes a minute
    figures.push_back(f);
    records = f.records;
    linesFirst = f.linesFirst;
    linesRescan = f.linesRescan;
  }
  int64_t items = static_cast<int64_t>(files) + folders;
  printf("records stored: %lld of %lld items (+ the root)\n", static_cast<long long>(records),
         static_cast<long long>(items));
  printf("diagnostic lines per item: first scan %.2f, re-scan %.2f\n",
         static_cast<double>(linesFirst) / items, static_cast<double>(linesRescan) / items);
  printf("database after the scans (last round):\n%s", figures.back().sizesScanned.c_str());
  printf("the same records once uploaded (fileId, parent, digest, synced):\n%s",
         figures.back().sizesUploaded.c_str());
  // Each round's ratio compares runs made moments apart; their median is
  // the figure that other load on the machine disturbs least.
  auto medians = [&](Timing Figures::*engine, Timing Figures::*bare, double Timing::*clock,
                     double* engineMedian, double* bareMedian) {
    std::vector<double> e, b, ratios;
    for (const Figures& f : figures) {
      e.push_back(f.*engine.*clock);
      b.push_back(f.*bare.*clock);
      ratios.push_back(e.back() / b.back());
    }
    *engineMedian = median(e);
    *bareMedian = median(b);
    return median(ratios);
  };
  const struct {
    const char* label;
    Timing Figures::*engine;
    Timing Figures::*bare;
    const char* baseline;
    const char* goal;
  } rows[] = {
      {"first scan", &Figures::engineFirst, &Figures::bareFirst, "stat walk + bare inserts",
       "1.5x"},
      {"re-scan", &Figures::engineRescan, &Figures::bareRescan, "stat walk + bare lookups",
       "1.2x"},
  };
  for (const auto& row : rows) {
    double e, b;
    double ratio = medians(row.engine, row.bare, &Timing::wall, &e, &b);
    printf("%-12s engine %.3f s, %s %.3f s, ratio %.2fx (goal <= %s)\n",
           (std::string(row.label) + ":").c_str(), e, row.baseline, b, ratio, row.goal);
  }
  for (const auto& row : rows) {
    double e, b;
    double ratio = medians(row.engine, row.bare, &Timing::cpu, &e, &b);
    printf("%-16s engine %.3f s, baseline %.3f s, ratio %.2fx\n",
           (std::string(row.label) + " CPU:").c_str(), e, b, ratio);
  }
  fflush(stdout);
  removeTree(work);  // minutes at a million files on some disks: after the figures
  // The manager's threads are never started; end without its destructor.
  _exit(records == items + 1 ? 0 : 1);
}
