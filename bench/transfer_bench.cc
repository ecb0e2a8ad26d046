// Transfer throughput through the runner against the emulator's web host over
// HTTPS on loopback: one 256 MiB download, one 256 MiB upload (16 MiB blocks,
// the client's MD5 included), and eight 32 MiB downloads at once. Standard
// output and error (the tasks' diagnostic lines) go to /dev/null while timed.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "util/config.h"
#include "transfer/http_downloader.h"
#include "transfer/http_uploader.h"
#include "transfer/testing/fake_engine.h"
#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

using testing::EmulatorProcess;
using testing::FakeEngine;
using testing::RemoteFile;

constexpr size_t kMiB = 1048576;

// Sends standard output and error to /dev/null while it lives.
class Quiet {
 public:
  // Both streams are flushed first, so text buffered earlier still reaches the real output. The
  // saved descriptors may themselves point at /dev/null; the destructor restores whatever was
  // there.
  Quiet() {
    fflush(stdout);
    fflush(stderr);
    _out = dup(1);
    _err = dup(2);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // Descriptors 1 and 2 now hold their own references to /dev/null.
    close(null);
  }
  ~Quiet() {
    // Flushed while 1 and 2 still lead to /dev/null; otherwise text buffered during the quiet
    // spell would come out after the restore.
    fflush(stdout);
    fflush(stderr);
    dup2(_out, 1);
    dup2(_err, 2);
    close(_out);
    close(_err);
  }

 private:
  int _out;
  int _err;
};

}  // namespace

// One emulator and one sync folder for the whole run.
struct Setup {
  // Members are destroyed in reverse order: the engine goes first, then the folders, and the
  // emulator last.
  EmulatorProcess emulator;
  TestDir dataDir;
  TestDir syncParent;
  std::unique_ptr<FakeEngine> engine;
  int64_t homeId = 0;
  // Stays false when any step of the constructor fails; the benchmarks test it before touching the
  // engine, which is null if the emulator did not start.
  bool ok = false;

  Setup() {
    // Global curl setup comes before any transfer thread could use the library.
    curl_global_init(CURL_GLOBAL_ALL);
    if (!emulator.start()) {
      fprintf(stderr, "emulator: %s\n", emulator.error().c_str());
      return;
    }
    homeId = emulator.infoInt("homeId");
    ok = testing::useEmulator(emulator, dataDir.path()) &&
         createFolder(syncParent / "Root") == 0;
    engine = std::make_unique<FakeEngine>(syncParent.path());
  }

  FileInfo record(const std::string& name, int64_t fileId, int status, int64_t size,
                  int32_t version) {
    FileInfo r;
    r.type = TYPE_FILE;
    r.fileId = fileId;
    r.fileName = name;
    r.path = "./Root/" + name;
    r.parentId = homeId;
    r.batchId = homeId;
    r.l_status = status;
    r.currentVersion = version;
    r.currentVersionSize = size;
    r.actions = 0xFFF;
    engine->db->insertFile(FakeEngine::kSync, r);
    // Read back so that the caller gets the stored row with its id, by which the benchmarks look
    // up the final status.
    engine->db->getFileByPath(r.path, -1, &r);
    return r;
  }

  void enqueue(Task* task) {
    {
      std::lock_guard<std::mutex> lock(engine->runner->queueMutex());
      engine->runner->enqueue(task);
    }
  }
};

// Made on first use; main destroys it, which stops the emulator.
Setup* gSetup = nullptr;

namespace {

// Built inside the first benchmark that runs, so a run that selects none starts no emulator. A
// failed setup is kept too: later benchmarks skip instead of trying again.
Setup& setup() {
  if (!gSetup) {
    Quiet quiet;
    gSetup = new Setup;
  }
  return *gSetup;
}

void downloads(benchmark::State& state, int files, size_t size) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no emulator");
    return;
  }
  std::map<int, RemoteFile> remotes;
  for (int i = 0; i < files; ++i) {
    // The file count keeps the two download benchmarks apart in the shared home folder:
    // down1_0.bin against down8_0.bin.
    std::string name = "down" + std::to_string(files) + "_" + std::to_string(i) + ".bin";
    remotes[i] = testing::putRemoteFile(s.emulator, s.homeId, name,
                                        testing::randomBytes(size, 100 + i));
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<FileInfo> records;
    {
      Quiet quiet;  // the store prints every insert
      for (int i = 0; i < files; ++i) {
        // Every round maps the same remote files to new local names, such as d8_2_5.bin for file 5
        // of round 2, so no round finds the previous one's files in place.
        std::string name = "d" + std::to_string(files) + "_" + std::to_string(round) + "_" +
                           std::to_string(i) + ".bin";
        records.push_back(s.record(name, remotes[i].fileId, L_TO_DOWNLOAD, remotes[i].size,
                                   remotes[i].version));
      }
    }
    ++round;
    state.ResumeTiming();
    {
      Quiet quiet;
      for (const FileInfo& r : records)
        s.enqueue(new HTTPDownloader(s.engine.get(), r, s.engine->runner->multi()));
      // The whole set is queued before the pass starts, and the check below expects each record to
      // be synced once the pass returns.
      s.engine->runner->runPass();
    }
    for (const FileInfo& r : records) {
      FileInfo out;
      s.engine->db->getFileById(r.id, &out);
      // Reports an error in place of a throughput figure that would count bytes never delivered.
      if (out.l_status != L_SYNCED) state.SkipWithError("a download did not complete");
    }
  }
  state.SetBytesProcessed(state.iterations() * files * static_cast<int64_t>(size));
}

void TransferDownload(benchmark::State& state) { downloads(state, 1, 256 * kMiB); }
// Eight times 32 MiB equals the single download's 256 MiB, so the two rates compare directly.
void TransferDownloadParallel(benchmark::State& state) { downloads(state, 8, 32 * kMiB); }

void TransferUpload(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no emulator");
    return;
  }
  // Each round overwrites the first 16 bytes with exactly 16 others ("round 0" and nine spaces),
  // so the length stays at this size.
  const size_t size = 256 * kMiB;
  std::string content = testing::randomBytes(size, 200);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // New content every round: known content would not be sent at all.
    content.replace(0, 16, "round " + std::to_string(round) + "          ", 0, 16);
    // The counter advances only here, after the content has used it: up0.bin holds "round 0".
    std::string name = "up" + std::to_string(round++) + ".bin";
    writeTextFile(joinPath(s.syncParent / "Root", name), content);
    FileInfo r;
    {
      Quiet quiet;
      r = s.record(name, -1, L_TO_CREATE, static_cast<int64_t>(size), 0);
    }
    state.ResumeTiming();
    {
      Quiet quiet;
      s.enqueue(new HTTPUploader(s.engine.get(), r, s.engine->runner->multi()));
      s.engine->runner->runPass();
    }
    FileInfo out;
    s.engine->db->getFileById(r.id, &out);
    if (out.l_status != L_SYNCED) state.SkipWithError("the upload did not complete");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// Wall time is the measure because the calling thread's CPU time would leave out waiting and the
// emulator process's work.
BENCHMARK(TransferDownload)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TransferUpload)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TransferDownloadParallel)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Null if no benchmark called setup(), and then the delete does nothing.
  delete tarvo::gSetup;
  return 0;
}
