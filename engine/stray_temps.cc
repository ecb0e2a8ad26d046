// Download temporary files no download waits for. A NAME.vN.tarvotemp is
// the engine's own: it holds part of the cloud's version N of NAME and is
// never taken for an item of the folder. One that no record at its place
// still waits to download is left over (copied along with its folder while
// the download wrote it, left by a version since replaced, or by a file that
// moved on) and would keep both trees apart forever: it is removed. The
// walks only note the names they meet; the task thread decides between the
// runner's passes, when no transfer has a temporary file open.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "engine/local_paths.h"
#include "engine/storage_handler.h"
#include "transfer/http_downloader.h"
#include "util/fs.h"

namespace tarvo {

namespace {

const char kTempSuffix[] = ".tarvotemp";

// For a name NAME.vN.tarvotemp: NAME (as fitted: a long one ends in a
// digest mark) and N. False for any other name.
bool splitTempName(const std::string& name, std::string* target, int32_t* version) {
  const size_t suffix = sizeof kTempSuffix - 1;
  if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kTempSuffix) != 0)
    return false;
  size_t end = name.size() - suffix;
  size_t digits = end;
  while (digits > 0 && isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  if (digits == end || end - digits > 9 || digits < 3 || name[digits - 1] != 'v' ||
      name[digits - 2] != '.')
    return false;
  *target = name.substr(0, digits - 2);
  *version = static_cast<int32_t>(strtol(name.c_str() + digits, nullptr, 10));
  return true;
}

// fittedName's mark of a name cut to fit: "~" and 8 hexadecimal digits.
bool endsWithFitMark(const std::string& name) {
  if (name.size() < 9 || name[name.size() - 9] != '~') return false;
  for (size_t i = name.size() - 8; i < name.size(); ++i)
    if (!isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

void StorageHandler::noteTempFile(const std::string& absPath) {
  {
    std::lock_guard<std::mutex> lock(_tempsLock);
    if (!_tempsMet.insert(absPath).second) return;
  }
  wakeIfImmediate();
}

bool StorageHandler::downloadWaitsIn(const std::string& tempPath, const std::string& target,
                                     int32_t version) {
  bool waits = false;
  auto consider = [&](const FileInfo& record) {
    if (waits || record.type != TYPE_FILE || record.r_status != R_LIVE ||
        record.currentVersion != version)
      return;
    std::string localPath = absolutePath(record.path);
    if (downloadTempPath(localPath, version) != tempPath) return;
    // Synced with its file missing: recorded as landed before the process
    // ended, the content is still in the temporary file (see the scan).
    PathStatus st;
    waits = record.l_status != L_SYNCED || statPath(localPath, &st) != 0;
  };
  std::string folder = parentPath(tempPath);
  _dbTask->getFilesByPath(_syncId, relativePath(joinPath(folder, target)), consider);
  // A name cut to fit says no more than its folder: each record there is
  // asked for its temporary file's name.
  if (!waits && endsWithFitMark(target)) _dbTask->listChildren(_syncId, relativePath(folder), consider);
  return waits;
}

void StorageHandler::removeStrayTemps() {
  std::set<std::string> met;
  {
    std::lock_guard<std::mutex> lock(_tempsLock);
    met.swap(_tempsMet);
  }
  for (const std::string& tempPath : met) {
    if (_bQuit) return;
    size_t cut = tempPath.find_last_of("/\\");
    std::string target;
    int32_t version = 0;
    if (cut == std::string::npos || !splitTempName(tempPath.substr(cut + 1), &target, &version))
      continue;
    PathStatus st;
    if (!isVisibleBelow(_localPath, tempPath) || statPath(tempPath, &st) != 0 ||
        !isRegularFile(st) || st.symbolicLink)
      continue;
    if (downloadWaitsIn(tempPath, target, version)) continue;
    printf("no download waits for %s: a leftover, removed\n", tempPath.c_str());
    removeFileBelow(_localPath, tempPath);
  }
}

}  // namespace tarvo
