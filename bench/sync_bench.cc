// Many small files, and one large one, through the transfer runner against
// the emulator's web host over HTTPS on loopback, each against curl doing the
// same requests to the same emulator in the same run:
//
//   cloud to local: the runner's pending-download scan and pass (origin URL,
//     content into the temporary file with its MD5, replacement, record
//     update) against `curl --parallel --parallel-max 6` fetching every
//     origin URL, then every content URL they name;
//   local to cloud: the runner's pass over new files (batch checks, MD5,
//     pre-upload, multipart POST, record update) against the MD5 of every
//     file, then curl's pre-uploads, then curl's POSTs of the content to the
//     URLs they name, six at a time. The large file goes in blocks on both
//     sides (the block pre-upload, then one POST per block, in order); curl
//     sending it in one POST is printed too, for reference.
//
// The cloud folders the files go to exist before either side is timed. The
// emulator's CPU time while each side ran is printed with the medians: the
// emulator is one Node process, and for many small files it is the limit
// of both sides.
//
// Usage: sync_bench [--files N] [--folders N] [--big-mib N] [--rounds N]
// (defaults: 10,000 files of 1-8 KiB in 100 folders, a 1024 MiB file, 3
// rounds; --big-mib 0 leaves the large file out). The runner's diagnostic
// lines go to a file while it is timed; their count per file is printed.
#include <curl/curl.h>
#include <fcntl.h>
#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "server/testing/emulator_process.h"
#include "store/file_info.h"
#include "transfer/http_uploader.h"
#include "transfer/testing/fake_engine.h"
#include "util/config.h"
#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

using testing::EmulatorProcess;
using testing::FakeEngine;
using testing::RemoteFile;

double seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds of this process (the engine side; curl and the emulator are
// children), all threads.
double ownCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// What the set-up wrote goes to disk before a side is timed, so that neither
// side's timing carries write-back of the files made for it or for the other.
void settle() { sync(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Standard output and error go to `file` while it lives (appended).
class OutputTo {
 public:
  explicit OutputTo(const std::string& file) {
    fflush(stdout);
    fflush(stderr);
    _out = dup(1);
    _err = dup(2);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    ::close(fd);
  }
  ~OutputTo() {
    fflush(stdout);
    fflush(stderr);
    dup2(_out, 1);
    dup2(_err, 2);
    ::close(_out);
    ::close(_err);
  }

 private:
  int _out;
  int _err;
};

int64_t countLines(const std::string& file) {
  FILE* f = fopen(file.c_str(), "r");
  if (!f) return 0;
  int64_t lines = 0;
  int c;
  while ((c = fgetc(f)) != EOF) lines += c == '\n';
  fclose(f);
  return lines;
}

std::string readAll(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

// A text for a curl config file: quoted, with \ and " escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Sizes of 1-8 KiB, the same for every run.
std::vector<size_t> smallSizes(int files) {
  std::mt19937 generator(11);
  std::vector<size_t> sizes;
  for (int i = 0; i < files; ++i) sizes.push_back(1024 + generator() % (7 * 1024 + 1));
  return sizes;
}

struct Bench {
  EmulatorProcess emulator;
  TestDir work;
  std::string dataDir, syncParent, curlDir, log;
  std::unique_ptr<FakeEngine> engine;
  int64_t homeId = 0;
  double engineCpu = 0;  // CPU seconds of the last timed engine run

  bool start() {
    if (!emulator.start()) {
      fprintf(stderr, "emulator: %s\n", emulator.error().c_str());
      return false;
    }
    homeId = emulator.infoInt("homeId");
    dataDir = work / "data";
    syncParent = work / "sync";
    curlDir = work / "curl";
    log = work / "engine.log";
    for (const std::string& d : {dataDir, syncParent, curlDir, syncParent + "/Root"})
      mkdir(d.c_str(), 0755);
    if (!testing::useEmulator(emulator, dataDir)) return false;
    OutputTo quiet(log);
    engine = std::make_unique<FakeEngine>(syncParent);
    return true;
  }

  // Runs curl over the config file, six transfers at a time; true when
  // every transfer succeeded.
  bool curl(const std::string& configText, bool parallel = true) {
    std::string file = curlDir + "/requests.cfg";
    // Transfers are separated by "next"; none follows the last.
    std::string text = configText;
    if (text.size() >= 5 && text.compare(text.size() - 5, 5, "next\n") == 0)
      text.resize(text.size() - 5);
    if (!writeTextFile(file, text)) return false;
    std::string command = std::string("curl ") +
                          (parallel ? "--parallel --parallel-max 6 " : "") +
                          "--no-progress-meter --fail --noproxy '*' --config " + file;
    return system(command.c_str()) == 0;
  }

  // The options every request of curl shares.
  std::string common() const {
    return "cacert = " + quoted(joinPath(dataDir, "cacert.pem")) + "\n" +
           "cookie = " + quoted(joinPath(dataDir, "cookies.txt")) + "\n";
  }

  std::string webUrl(const std::string& pathAndQuery) const {
    return "https://" + config::webHost + pathAndQuery;
  }

  int64_t cloudFolder(const std::string& name) {
    json_t* body = json_pack("{s:I,s:s}", "parentId", static_cast<json_int_t>(homeId), "name",
                             name.c_str());
    char* text = json_dumps(body, JSON_COMPACT);
    json_t* answer = emulator.control("POST", "/folders", text);
    free(text);
    json_decref(body);
    int64_t id = -1;
    json_t* fileId = json_object_get(json_object_get(answer, "item"), "fileId");
    if (json_is_string(fileId)) id = strtoll(json_string_value(fileId), nullptr, 10);
    json_decref(answer);
    return id;
  }

  FileInfo record(const std::string& relPath, int64_t fileId, int64_t parentId, int status,
                  int64_t size, int32_t version, const std::string& md5) {
    FileInfo r;
    r.type = TYPE_FILE;
    r.fileId = fileId;
    r.fileName = relPath.substr(relPath.rfind('/') + 1);
    r.path = relPath;
    r.parentId = parentId;
    r.batchId = parentId;
    r.l_status = status;
    r.currentVersion = version;
    r.currentVersionSize = size;
    r.actions = 0xFFF;
    r.setDigest(md5.c_str());
    engine->db->insertFile(FakeEngine::kSync, r);
    engine->db->getFileByPath(r.path, -1, &r);
    return r;
  }

  // Every record given is synced, and its file has the size it should.
  bool allSynced(const std::vector<FileInfo>& records) {
    for (const FileInfo& r : records) {
      FileInfo out;
      if (!engine->db->getFileById(r.id, &out) || out.l_status != L_SYNCED ||
          fileSize64(engine->absolutePath(r.path)) != r.currentVersionSize) {
        fprintf(stderr, "not synced: %s (state %d)\n", r.path.c_str(), out.l_status);
        return false;
      }
    }
    return true;
  }

  // ---- Cloud to local ----

  // The engine: records that wait for download, one local folder per cloud
  // folder, then the pending-download scan and the pass.
  double engineDownload(const std::vector<RemoteFile>& remotes, int folders,
                        const std::string& tag, bool* ok) {
    std::vector<FileInfo> records;
    {
      OutputTo quiet(log);
      std::string base = "./Root/" + tag;
      mkdir(engine->absolutePath(base).c_str(), 0755);
      engine->db->beginT();
      for (size_t i = 0; i < remotes.size(); ++i) {
        std::string folder = base + "/f" + std::to_string(i % folders);
        if (i < static_cast<size_t>(folders)) mkdir(engine->absolutePath(folder).c_str(), 0755);
        records.push_back(record(folder + "/file" + std::to_string(i), remotes[i].fileId, homeId,
                                 L_TO_DOWNLOAD, remotes[i].size, remotes[i].version,
                                 remotes[i].md5));
      }
      if (engine->db->endT() != 0) abort();
    }
    double t;
    {
      OutputTo quiet(log);
      settle();
      double cpu = ownCpuSeconds();
      t = seconds([&] {
        engine->runner->scanPendingDownloads();
        engine->runner->runPass();
      });
      engineCpu = ownCpuSeconds() - cpu;
    }
    *ok = allSynced(records);
    return t;
  }

  // curl: every origin URL, then every content URL, each into a file.
  double curlDownload(const std::vector<RemoteFile>& remotes, const std::string& tag, bool* ok) {
    std::string dir = curlDir + "/" + tag;
    mkdir(dir.c_str(), 0755);
    std::string common = this->common();
    settle();
    double t = seconds([&] {
      std::string urls;
      for (size_t i = 0; i < remotes.size(); ++i) {
        urls += common + "url = " +
                quoted(webUrl("/netdrive/getOriginFileUrl.do?fileId=" +
                              std::to_string(remotes[i].fileId) +
                              "&version=" + std::to_string(remotes[i].version))) +
                "\noutput = " + quoted(dir + "/u" + std::to_string(i)) + "\nnext\n";
      }
      *ok = curl(urls);
      std::string contents;
      for (size_t i = 0; *ok && i < remotes.size(); ++i) {
        json_error_t error;
        json_t* answer = json_loads(readAll(dir + "/u" + std::to_string(i)).c_str(), 0, &error);
        json_t* url = json_object_get(answer, "url");
        if (!json_is_string(url)) *ok = false;
        else
          contents += common + "url = " + quoted(json_string_value(url)) + "\noutput = " +
                      quoted(dir + "/c" + std::to_string(i)) + "\nnext\n";
        json_decref(answer);
      }
      if (*ok) *ok = curl(contents);
    });
    for (size_t i = 0; *ok && i < remotes.size(); ++i)
      *ok = fileSize64(dir + "/c" + std::to_string(i)) == remotes[i].size;
    return t;
  }

  // ---- Local to cloud ----

  struct LocalFile {
    std::string absPath;
    std::string name;
    int64_t folderId;
    int64_t size;
  };

  // Files with content no other round has, in fresh cloud folders.
  std::vector<LocalFile> writeFiles(const std::string& root, const std::vector<size_t>& sizes,
                                    int folders, const std::string& tag) {
    std::vector<int64_t> folderIds;
    mkdir(root.c_str(), 0755);
    for (int f = 0; f < folders; ++f) {
      folderIds.push_back(cloudFolder(tag + "_f" + std::to_string(f)));
      mkdir((root + "/f" + std::to_string(f)).c_str(), 0755);
    }
    std::vector<LocalFile> files;
    std::mt19937 generator(std::hash<std::string>()(tag));
    for (size_t i = 0; i < sizes.size(); ++i) {
      LocalFile file;
      file.name = "file" + std::to_string(i);
      file.absPath = root + "/f" + std::to_string(i % folders) + "/" + file.name;
      file.folderId = folderIds[i % folders];
      file.size = static_cast<int64_t>(sizes[i]);
      std::string content(sizes[i], '\0');
      for (char& c : content) c = static_cast<char>(generator() & 0xFF);
      writeTextFile(file.absPath, content);
      files.push_back(file);
    }
    return files;
  }

  double engineUpload(const std::vector<size_t>& sizes, int folders, const std::string& tag,
                      bool* ok) {
    std::string relBase = "./Root/" + tag;
    std::vector<LocalFile> files =
        writeFiles(engine->absolutePath(relBase), sizes, folders, tag);
    std::vector<FileInfo> records;
    {
      OutputTo quiet(log);
      engine->db->beginT();
      for (size_t i = 0; i < files.size(); ++i)
        records.push_back(record(relBase + "/f" + std::to_string(i % folders) + "/" + files[i].name,
                                 -1, files[i].folderId, L_TO_CREATE, files[i].size, 0, ""));
      if (engine->db->endT() != 0) abort();
    }
    double t;
    {
      OutputTo quiet(log);
      settle();
      double cpu = ownCpuSeconds();
      t = seconds([&] {
        {
          std::lock_guard<std::mutex> lock(engine->runner->queueMutex());
          for (const FileInfo& r : records)
            engine->runner->enqueue(new HTTPUploader(engine.get(), r, engine->runner->multi()));
        }
        engine->runner->runPass();
      });
      engineCpu = ownCpuSeconds() - cpu;
    }
    *ok = allSynced(records);
    return t;
  }

  // The blocks of a file above the block size, each in a file of its own
  // (curl sends a form part from a whole file), written before the timing;
  // their number.
  int64_t splitBlocks(const LocalFile& file) {
    int64_t block = static_cast<int64_t>(config::uploadBlockSize);
    std::string content = readAll(file.absPath);
    int64_t count = 0;
    for (int64_t start = 0; start < file.size; start += block, ++count)
      writeTextFile(file.absPath + ".b" + std::to_string(count),
                    content.substr(start, std::min(block, file.size - start)));
    return count;
  }

  // MD5 of every file, every pre-upload, then a POST of every content the
  // answers ask for. A file above the block size goes as the engine sends
  // it (blocks: true): the block pre-upload, then one POST per block in
  // order, each naming its start; or (false) in one POST of the whole file.
  double curlUpload(const std::vector<size_t>& sizes, int folders, const std::string& tag,
                    bool blocks, bool* ok) {
    std::string dir = curlDir + "/" + tag;
    std::vector<LocalFile> files = writeFiles(dir, sizes, folders, tag);
    std::string common = this->common();
    int64_t block = static_cast<int64_t>(config::uploadBlockSize);
    std::vector<int64_t> blockCounts(files.size(), 0);
    for (size_t i = 0; blocks && i < files.size(); ++i)
      if (files[i].size > block) blockCounts[i] = splitBlocks(files[i]);
    int posted = 0;
    std::string blockPosts;
    settle();
    double t = seconds([&] {
      std::vector<std::string> digests;
      for (const LocalFile& file : files) {
        char digest[33];
        md5File(file.absPath, digest);
        digests.push_back(digest);
      }
      std::string pre;
      for (size_t i = 0; i < files.size(); ++i) {
        pre += common + "url = " +
               quoted(webUrl(std::string(blockCounts[i] ? "/file/preBlockUpload.do" :
                                                          "/file/filePreUpload.do") +
                             "?fileHash=" + digests[i] +
                             "&fileName=" + files[i].name +
                             "&fileSize=" + std::to_string(files[i].size) +
                             "&folderId=" + std::to_string(files[i].folderId))) +
               "\noutput = " + quoted(files[i].absPath + ".pre") + "\nnext\n";
      }
      *ok = curl(pre);
      std::string posts;
      for (size_t i = 0; *ok && i < files.size(); ++i) {
        json_error_t error;
        json_t* answer = json_loads(readAll(files[i].absPath + ".pre").c_str(), 0, &error);
        json_t* url = json_object_get(answer, "url");
        if (!json_is_true(json_object_get(answer, "success")) || !json_is_string(url)) {
          fprintf(stderr, "pre-upload of %s: %s\n", files[i].name.c_str(),
                  readAll(files[i].absPath + ".pre").c_str());
          *ok = false;
        } else if (blockCounts[i] > 0) {
          const LocalFile& f = files[i];
          const char* token = json_string_value(json_object_get(answer, "uploadToken"));
          for (int64_t b = 0; b < blockCounts[i]; ++b) {
            blockPosts += common + "url = " + quoted(json_string_value(url)) + "\n" +
                          "form = " + quoted("file=@" + f.absPath + ".b" + std::to_string(b) +
                                             ";filename=" + f.name +
                                             ";type=application/octet-stream") + "\n" +
                          "form-string = " + quoted(std::string("uploadToken=") +
                                                    (token ? token : "")) + "\n" +
                          "form-string = " + quoted("start=" + std::to_string(b * block)) +
                          "\n" +
                          "form-string = " + quoted("fileName=" + f.name) + "\n" +
                          "form-string = " + quoted("fileHash=" + digests[i]) + "\n" +
                          "form-string = " + quoted("folderId=" + std::to_string(f.folderId)) +
                          "\n" +
                          "form-string = " + quoted("sid=" + config::sessionId) + "\n" +
                          "header = \"Expect:\"\n" +
                          "output = " + quoted(f.absPath + ".post" + std::to_string(b)) +
                          "\nnext\n";
          }
          ++posted;
        } else if (json_integer_value(json_object_get(answer, "code")) == 0) {
          const LocalFile& f = files[i];
          posts += common + "url = " + quoted(json_string_value(url)) + "\n" +
                   "form = " + quoted("file=@" + f.absPath + ";filename=" + f.name +
                                      ";type=application/octet-stream") + "\n" +
                   "form-string = " + quoted("fileName=" + f.name) + "\n" +
                   "form-string = " + quoted("fileHash=" + digests[i]) + "\n" +
                   "form-string = " + quoted("folderId=" + std::to_string(f.folderId)) + "\n" +
                   "form-string = " + quoted("sid=" + config::sessionId) + "\n" +
                   "header = \"Expect:\"\n" +
                   "output = " + quoted(f.absPath + ".post") + "\nnext\n";
          ++posted;
        }
        json_decref(answer);
      }
      if (*ok && !posts.empty()) *ok = curl(posts);
      // The blocks of one file one after the other, as the server takes them.
      if (*ok && !blockPosts.empty()) *ok = curl(blockPosts, false);
    });
    for (size_t i = 0; *ok && i < files.size(); ++i) {
      // A block upload ends with the answer to its last block.
      std::string answer = readAll(files[i].absPath + ".post" +
                                   (blockCounts[i] ? std::to_string(blockCounts[i] - 1) : ""));
      *ok = answer.find("\"success\":true") != std::string::npos &&
            answer.find("\"fileId\"") != std::string::npos;
      if (!*ok) fprintf(stderr, "curl upload of %s: %s\n", files[i].name.c_str(), answer.c_str());
    }
    if (posted != static_cast<int>(files.size())) *ok = false;
    return t;
  }
};

struct Row {
  explicit Row(const char* title) : name(title) {}
  const char* name;
  std::vector<double> engine, curl;
  // The emulator's CPU seconds while each side ran.
  std::vector<double> engineServer, curlServer;
  // The engine's own CPU seconds while timed.
  std::vector<double> engineCpu;
  bool ok = true;
};

std::string formatGoal(double goal) {
  char text[32];
  snprintf(text, sizeof text, "goal <= %.1fx", goal);
  return text;
}

// The medians, and the median of the rounds' ratios (each round's two runs
// are moments apart, so other load on the machine disturbs it least). A
// goal of 0 marks a row for reference.
void report(const Row& row, double goal) {
  std::vector<double> ratios;
  for (size_t i = 0; i < row.engine.size(); ++i) ratios.push_back(row.engine[i] / row.curl[i]);
  std::string target = goal > 0 ? formatGoal(goal) : "curl in one POST, for reference";
  printf("%-22s engine %8.3f s, curl %8.3f s, ratio %.2fx (%s)%s\n", row.name,
         median(row.engine), median(row.curl), median(ratios), target.c_str(),
         row.ok ? "" : "  (INCOMPLETE)");
  printf("%-22s emulator CPU while the engine ran %.3f s, while curl ran %.3f s\n", "",
         median(row.engineServer), median(row.curlServer));
  if (!row.engineCpu.empty())
    printf("%-22s engine CPU %.3f s\n", "", median(row.engineCpu));
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
  using namespace tarvo;
  int files = 10000, folders = 100, bigMiB = 1024, rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--files")) files = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--folders")) folders = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--big-mib")) bigMiB = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
    else {
      fprintf(stderr, "usage: sync_bench [--files N] [--folders N] [--big-mib N] [--rounds N]\n");
      return 2;
    }
  }
  if (files < 1 || folders < 1 || bigMiB < 0 || rounds < 1) {
    fprintf(stderr, "sync_bench: counts must be positive\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  std::vector<size_t> sizes = smallSizes(files);
  std::vector<size_t> bigSizes{bigMiB * size_t(1048576)};
  Row down("cloud to local, small"), up("local to cloud, small");
  Row bigDown("cloud to local, large"), bigUp("local to cloud, large");
  Row bigUpWhole("local to cloud, large");
  int64_t linesSmall = 0;
  for (int r = 0; r < rounds; ++r) {
    // A fresh emulator every round: what one round leaves in it (issued
    // URLs, tickets, files) must not slow the next one down.
    Bench bench;
    if (!bench.start()) return 1;
    std::vector<RemoteFile> remotes;
    double seeded = seconds([&] {
      std::mt19937 generator(5);
      for (int i = 0; i < files; ++i) {
        std::string content(sizes[i], '\0');
        for (char& c : content) c = static_cast<char>(generator() & 0xFF);
        remotes.push_back(testing::putRemoteFile(bench.emulator, bench.homeId,
                                                 "down" + std::to_string(i), content));
      }
    });
    std::vector<RemoteFile> big;
    if (bigMiB > 0)
      big.push_back(testing::putRemoteFile(bench.emulator, bench.homeId, "big.bin",
                                           testing::randomBytes(bigSizes[0], 3)));
    printf("round %d: cloud holds %d files of 1-8 KiB (stored in %.1f s)\n", r + 1, files,
           seeded);

    // Sides take turns at going first.
    bool engineFirst = r % 2 == 0;
    bool ok = true;
    auto both = [&](Row& row, const std::function<double(bool*)>& engine,
                    const std::function<double(bool*)>& curl) {
      double e = 0, c = 0, es = 0, cs = 0;
      auto runEngine = [&] {
        double cpu = bench.emulator.cpuSeconds();
        e = engine(&ok);
        es = bench.emulator.cpuSeconds() - cpu;
        row.engineCpu.push_back(bench.engineCpu);
      };
      auto runCurl = [&] {
        double cpu = bench.emulator.cpuSeconds();
        c = curl(&ok);
        cs = bench.emulator.cpuSeconds() - cpu;
      };
      if (engineFirst) {
        runEngine();
        row.ok = row.ok && ok;
        runCurl();
      } else {
        runCurl();
        row.ok = row.ok && ok;
        runEngine();
      }
      row.ok = row.ok && ok;
      row.engine.push_back(e);
      row.curl.push_back(c);
      row.engineServer.push_back(es);
      row.curlServer.push_back(cs);
    };
    int64_t lines = 0;
    auto engineLines = [&](const std::function<double(bool*)>& f) {
      return [&, f](bool* good) {
        int64_t before = countLines(bench.log);
        double t = f(good);
        lines += countLines(bench.log) - before;
        return t;
      };
    };
    both(down, engineLines([&](bool* good) { return bench.engineDownload(remotes, folders, "d", good); }),
         [&](bool* good) { return bench.curlDownload(remotes, "d", good); });
    both(up, engineLines([&](bool* good) { return bench.engineUpload(sizes, folders, "u", good); }),
         [&](bool* good) { return bench.curlUpload(sizes, folders, "cu", true, good); });
    linesSmall = lines;
    printf("round %d: small down engine %.3f s, curl %.3f s; up engine %.3f s, curl %.3f s\n",
           r + 1, down.engine.back(), down.curl.back(), up.engine.back(), up.curl.back());
    if (bigMiB > 0) {
      both(bigDown, [&](bool* good) { return bench.engineDownload(big, 1, "bd", good); },
           [&](bool* good) {
             double t = bench.curlDownload(big, "bd", good);
             // md5sum's part of the baseline: the engine digests what it receives.
             return t + seconds([&] {
                      char digest[33];
                      md5File(bench.curlDir + "/bd/c0", digest);
                    });
           });
      both(bigUp, [&](bool* good) { return bench.engineUpload(bigSizes, 1, "bu", good); },
           [&](bool* good) { return bench.curlUpload(bigSizes, 1, "cbu", true, good); });
      // For reference: the same content in one POST, which the engine never
      // sends for a file above the block size.
      double cpu = bench.emulator.cpuSeconds();
      bigUpWhole.curl.push_back(bench.curlUpload(bigSizes, 1, "cbw", false, &ok));
      bigUpWhole.curlServer.push_back(bench.emulator.cpuSeconds() - cpu);
      bigUpWhole.ok = bigUpWhole.ok && ok;
      bigUpWhole.engine.push_back(bigUp.engine.back());
      bigUpWhole.engineServer.push_back(bigUp.engineServer.back());
      printf("round %d: large down engine %.3f s, curl %.3f s; up engine %.3f s, curl %.3f s "
             "(in one POST %.3f s)\n",
             r + 1, bigDown.engine.back(), bigDown.curl.back(), bigUp.engine.back(),
             bigUp.curl.back(), bigUpWhole.curl.back());
    }
    {
      OutputTo quiet(bench.log);
      bench.engine.reset();
    }
    fflush(stdout);
  }
  printf("diagnostic lines per small file (both directions): %.1f\n",
         static_cast<double>(linesSmall) / files);
  report(down, 1.5);
  report(up, 1.5);
  if (bigMiB > 0) {
    report(bigDown, 1.1);
    report(bigUp, 1.1);
    report(bigUpWhole, 0);
  }
  bool ok = down.ok && up.ok && (bigMiB == 0 || (bigDown.ok && bigUp.ok));
  fflush(stdout);
  return ok ? 0 : 1;
}
