// Local changes the host's file watcher reports: creations, new content,
// renames and removals. Each is checked against the disk and the database
// and recorded as a pending state; the cloud side follows later from those
// states. They run on the host's thread, under the sync manager's lock.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>

#include "engine/local_paths.h"
#include "engine/conflict.h"
#include "engine/storage_handler.h"
#include "transfer/http_downloader.h"
#include "util/fs.h"
#include "util/sync_status.h"
#include "util/notify_channel.h"

namespace tarvo {

namespace {

const char kRule[] =
    "=========================================================================================================";

std::string lastComponent(const std::string& path, char sep) {
  size_t cut = path.rfind(sep);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Whether a reported path names an item of the sync folder at localPath. One
// that climbs out of it ("..") or lies in a hidden folder is refused: no
// record may point there and nothing there may go up.
bool reportedBelow(const std::string& localPath, const std::string& path, const char* report) {
  if (isVisibleBelow(localPath, path)) return true;
  printf("%s: %s is not an item of the sync folder %s, refused\n", report, path.c_str(),
         localPath.c_str());
  return false;
}

}  // namespace

bool StorageHandler::ignoresHostCall(const std::string& path, const std::string& otherPath) {
  if (_bQuit) return true;
  if (_bParsingLocal) {
    // The running scan may have passed the path already.
    for (const std::string* reported : {&path, &otherPath})
      if (isVisibleBelow(_localPath, *reported)) lookAgainLater(relativePath(*reported));
    return true;
  }
  return !syncFolderInPlace(*_db);
}

void StorageHandler::lookAgainLater(const std::string& relPath, bool afterBurst) {
  {
    std::lock_guard<std::mutex> lock(_lookAgainLock);
    _lookAgain.insert(relPath);
  }
  if (afterBurst) tookQuietReport();
  else wakeIfImmediate();
}

void StorageHandler::wakeIfImmediate() {
  if (_interval == 0) _taskQueue.pushEmpty();
}

namespace {

// Longer than any pause between the reports of one burst (the watcher makes
// them in one turn of its loop), short beside the settle time they followed.
constexpr std::chrono::milliseconds kQuietReportsSettle{250};

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void StorageHandler::tookQuietReport() {
  if (_interval != 0) return;  // then recorded changes wait for the timed pop too
  _lastQuietReport.store(steadyNanos());
  // The first of a burst has the waiting thread look at its deadline again.
  if (!_quietReportsUntold.exchange(true)) _taskQueue.nudge();
}

std::chrono::steady_clock::time_point StorageHandler::quietReportsDue() const {
  if (!_quietReportsUntold.load()) return std::chrono::steady_clock::time_point::max();
  auto last = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::nanoseconds(_lastQuietReport.load()));
  return std::chrono::steady_clock::time_point(last) + kQuietReportsSettle;
}

void StorageHandler::requestFullScan() {
  _bNeedReparse = true;
  _taskQueue.pushEmpty();
}

void StorageHandler::rescanAfterRollback(const char* what, const std::string& path) {
  printf("the %s of %s is not recorded (the database refused it): the full scan looks again\n",
         what, path.c_str());
  requestFullScan();
}

void StorageHandler::joinFinishedParseThreads() {
  std::set<std::string> finished;
  std::map<std::string, std::thread> toJoin;
  {
    std::lock_guard<std::mutex> lock(_parseLock);
    finished.swap(_finishedPaths);
    printf("1:%s\n", kRule);
    for (const std::string& path : finished) {
      printf("finishedPath:%s\n", path.c_str());
      auto it = _parseThreads.find(path);
      if (it == _parseThreads.end()) continue;
      toJoin.emplace(path, std::move(it->second));
      _parseThreads.erase(it);
    }
  }
  for (auto& entry : toJoin) entry.second.join();
}

bool StorageHandler::insideParsedFolder(const std::string& path) {
  std::lock_guard<std::mutex> lock(_parseLock);
  for (const auto& entry : _parseThreads) {
    const std::string prefix = entry.first + kPathSep;
    if (path.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// A report of a file whose record holds it as it is (the watcher seeing a
// download of the engine's land, mostly): read-only, without a transaction
// or the sync folder's own check, since the folder holding the file must be
// the recorded one by its marker. Decides as recordChangedFile does: the
// same last-write time and size are no change.
bool StorageHandler::reportedFileUnchanged(const std::string& path) {
  if (_bQuit || _bParsingLocal) return false;
  PathStatus st;
  if (statPath(path, &st) != 0 || st.hidden || !isRegularFile(st) || st.links > 1) return false;
  std::string relPath = relativePath(path);
  FileInfo existing;
  bool found = false;
  _db->getFilesByPath(_syncId, relPath, [&](const FileInfo& row) {
    if (!found && row.r_status != R_REMOVED && row.l_status != L_LOCAL_DELETED) {
      existing = row;
      found = true;
    }
  });
  if (!found || existing.type != TYPE_FILE || existing.l_status != L_SYNCED ||
      !unchangedSinceRecorded(existing, st.writeTime, fileSize64(path, st)))
    return false;
  FileInfo parent;
  if (!_db->getFileByAbsPath(parentPath(path), &parent) || parent.path != parentPathSlash(relPath))
    return false;
  printf("%s: modify time is the same as in the DB, ignore it...\n", path.c_str());
  return true;
}

void StorageHandler::createAnItem(const std::string& path) {
  if (!reportedBelow(_localPath, path, "createAnItem")) return;
  if (reportedFileUnchanged(path)) {
    tookQuietReport();
    return;
  }
  if (ignoresHostCall(path)) return;
  printf("0:%s\n", kRule);
  joinFinishedParseThreads();
  printf("2:%s\n", kRule);
  // Inside a folder a parse thread still looks at, the item is recorded now
  // all the same: that thread's next round may be seconds away, and until
  // then the folder would look synced without it. The thread's rounds cover
  // the item's own content, so it gets no thread of its own.
  bool covered = insideParsedFolder(path);
  if (covered) printf("This path is in PARSING, recorded now...\n");
  printf("3:%s\n", kRule);
  int64_t started = time(nullptr);
  _db->beginT();
  FileInfo parent;
  int64_t changesBefore = _db->totalChanges();
  long created = outgoing_createAnItem(path, &parent);
  if (_db->totalChanges() != changesBefore) wakeIfImmediate();
  else tookQuietReport();
  if (_db->endT() != 0) {
    // No thread for a folder whose record is not there.
    rescanAfterRollback("creation", path);
    return;
  }
  printf("endT succeed...\n");
  printf("the first parse round is over, c1=%ld\n", created);
  if (created == 0 || covered) return;
  std::lock_guard<std::mutex> lock(_parseLock);
  if (_bQuit || _parseThreads.count(path)) return;
  _parseThreads.emplace(path, std::thread([this, path, parent, started] {
                          parseThreadBody(path, parent, started);
                        }));
}

// Records a file changed on disk against its record E, as a creation report
// or a new-version report does.
void StorageHandler::recordChangedFile(const std::string& path, const FileInfo& existing,
                                       const PathStatus& st, bool wake) {
  // Hard links: the content changed at every path of the file, and only the
  // scan can find the others.
  if (st.links > 1) {
    printf("%s has %u links, every path of it is looked at again\n", path.c_str(),
           static_cast<unsigned>(st.links));
    requestFullScan();
  }
  if (unchangedSinceRecorded(existing, st.writeTime, fileSize64(path, st))) {
    printf("%s: modify time is the same as in the DB, ignore it...\n", path.c_str());
    return;
  }
  char digest[33];
  md5File(path, digest);
  if (!digest[0]) {
    printf("can not read %s, checked again later\n", path.c_str());
    return;
  }
  if (strcmp(digest, existing.digest) == 0) {
    printf("%s: MD5 code is the same as in the DB, ignore it...\n", path.c_str());
    // Compared now: from the next second on, time and size decide again.
    if (recordIsRacy(existing)) _db->setMTime(_syncId, existing.id, st.writeTime);
    return;
  }
  if (!(existing.actions & ACT_NEW_VERSION)) {
    printf("new version not permitted...:%d\n", existing.actions);
    NotifyChannel::instance()->reportError(ErrorKind::kCantNewVersion);
    return;
  }
  if (!editGoesUp(existing.l_status)) {
    // A rename or move goes first; the content follows once it is sent.
    if (isMovePending(existing.l_status)) lookAgainLater(relativePath(path));
    return;
  }
  _db->markModified(_syncId, existing.id, st.writeTime, fileSize64(path), digest);
  if (wake) wakeIfImmediate();
}

long StorageHandler::outgoing_createAnItem(const std::string& path, FileInfo* parentOut) {
  PathStatus st;
  if (_bQuit || statPath(path, &st) != 0 || st.hidden) return 0;
  if (!isFolder(st) && !isRegularFile(st)) return 0;
  std::string relPath = relativePath(path);
  // A parent the database cannot place (its marker gone, or written by
  // another record) is the full scan's to settle; the report is dropped.
  std::string parentDir = parentPath(path);
  if (!_db->getFileByAbsPath(parentDir, parentOut)) {
    printf("parentInfo does not exist, ignore it...\n");
    requestFullScan();
    return 0;
  }
  printf("parentInfo: %lld\n", static_cast<long long>(parentOut->fileId));
  std::string relParent = parentPathSlash(relPath);
  if (parentOut->path != relParent) {
    printf("parentPath1:%s, parentPath2:%s\n", parentOut->path.c_str(), relParent.c_str());
    printf("parentPath is not right...\n");
    requestFullScan();
    return 0;
  }
  printf("outgoing_createAnItem----before getFileByRelPath\n");
  FileInfo existing;
  bool found = false;
  _db->getFilesByPath(_syncId, relPath, [&](const FileInfo& row) {
    printf("%s exists, with r_status:%d\n", row.path.c_str(), row.r_status);
    if (!found && row.r_status != R_REMOVED && row.l_status != L_LOCAL_DELETED) {
      existing = row;
      found = true;
    }
  });
  bool folder = isFolder(st);
  FileInfo marked;
  if (!found && folder && _db->getFileByAbsPath(path, &marked) && marked.path != relPath) {
    // Its marker names a recorded folder: renamed or moved here, or copied
    // with its marker. Taken for new, it would lose its cloud folder and what
    // waits to come down into it; the full scan tells these apart.
    printf("%s carries the marker of %s, left to the full scan\n", path.c_str(), marked.path.c_str());
    requestFullScan();
    return 0;
  }
  if (!found) {
    printf("begin creating an item:%s\n", path.c_str());
    if (folder && !(parentOut->actions & ACT_MKDIR)) {
      NotifyChannel::instance()->reportError(ErrorKind::kCantCreateFolder);
      return 0;
    }
    if (!folder && !(parentOut->actions & ACT_UPLOAD)) {
      NotifyChannel::instance()->reportError(ErrorKind::kCantUpload);
      return 0;
    }
    _manager->withStatus(_syncId, [](SyncStatus& s) { s.setParsing(true); });
    int32_t counter = 0;
    parseFolder(*_db, path, 0, *parentOut, parentOut->fileId, &counter);
    _manager->withStatus(_syncId, [](SyncStatus& s) { s.setParsing(false); });
    storeLastParseTime();
    return folder ? counter : 0;
  }
  if (folder != (existing.type != TYPE_FILE)) {
    // A folder where a file was, or the reverse: the full scan sorts it.
    printf("%s changed between file and folder\n", path.c_str());
    requestFullScan();
    return 0;
  }
  if (folder) {
    // Recorded already (the scan, or the round of a parse thread above it,
    // met it while it was still being filled): what was written into it
    // since is compared now, or it never goes up. The watcher reports a new
    // folder as one item, so a parse thread's next round, seconds away, would
    // leave the folder looking synced without it meanwhile.
    printf("this is NOT create, its content is looked at again\n");
    // Once the burst of reports is over: one look at the top covers the
    // folders below.
    lookAgainLater(relPath, true);
    return 0;
  }
  recordChangedFile(path, existing, st, false);
  return 0;
}

void StorageHandler::storeLastParseTime() {
  _lastParseTime = time(nullptr);
  _manager->mainDb().setLastParseTime(_syncId, _lastParseTime);
}

void StorageHandler::parseThreadBody(const std::string& path, const FileInfo& parent,
                                     int64_t startTime) {
  LocalDB db(_syncId, this);  // the thread's own connection
  db.open();
  int64_t t0 = startTime;
  long lastCount = 0;
  while (!_bQuit) {
    int64_t now = time(nullptr);
    printf("tt2:%lld, tt1:%lld, time-interval:%lld, cc:%ld\n", static_cast<long long>(now),
           static_cast<long long>(t0), static_cast<long long>(now - t0), lastCount);
    if (now - t0 < 10) {
      auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(t0 + 10 - now);
      std::unique_lock<std::mutex> lock(_parseSleepLock);
      while (std::chrono::system_clock::now() < deadline) {
        if (_parseSleepCond.wait_until(lock, deadline) == std::cv_status::timeout) break;
        printf("NOT TIME-OUT\n");
        if (_bQuit) {
          printf("SPURIOUS-WAKEUP is ruled out, SEEMS LIKE IT IS QUITTING...\n");
          return;
        }
      }
      if (_bQuit) return;
    }
    t0 = time(nullptr);
    db.beginT();
    printf("ANOTHER ROUND BEGINS HERE...\n");
    _manager->withStatus(_syncId, [](SyncStatus& s) { s.setParsing(true); });
    int32_t count = 0;
    parseFolder(db, path, 1, parent, parent.fileId, &count);
    _manager->withStatus(_syncId, [](SyncStatus& s) { s.setParsing(false); });
    storeLastParseTime();
    if (db.endT() != 0) rescanAfterRollback("parse round", path);
    else printf("endT succeed...\n");
    printf("======================================================, CC:%ld\n", static_cast<long>(count));
    lastCount = count;
    if (count == 0) {
      if (_bQuit) return;
      std::lock_guard<std::mutex> lock(_parseLock);
      _finishedPaths.insert(path);
      return;
    }
  }
}

void StorageHandler::newVersion(const std::string& path) {
  if (!reportedBelow(_localPath, path, "newVersion")) return;
  if (reportedFileUnchanged(path)) {
    tookQuietReport();
    return;
  }
  if (ignoresHostCall(path)) return;
  PathStatus st;
  if (statPath(path, &st) != 0) {
    printf("not exist...\n");
    return;
  }
  if (st.hidden) {
    printf("this is a hidden file...\n");
    return;
  }
  _db->beginT();
  int64_t changesBefore = _db->totalChanges();
  FileInfo existing;
  if (!_db->getFileByPath(relativePath(path), -1, &existing)) {
    printf("ATTENTION:new version********************************************\n");
    FileInfo parent;
    outgoing_createAnItem(path, &parent);
  } else if (isRegularFile(st) && existing.type != TYPE_FILE) {
    printf("%s changed between file and folder\n", path.c_str());
    requestFullScan();
  } else if (isRegularFile(st)) {
    recordChangedFile(path, existing, st, true);
  }
  if (_db->totalChanges() == changesBefore) tookQuietReport();
  if (_db->endT() != 0) rescanAfterRollback("new version", path);
  else printf("endT succeed...\n");
}

void StorageHandler::renameAnItem(const std::string& oldPath, const std::string& newPath) {
  if (ignoresHostCall(oldPath, newPath)) return;
  // Moved out of the sync folder, or out of sight: for this folder the item
  // is gone, and no record may follow it there.
  if (!isVisibleBelow(_localPath, newPath)) {
    printf("%s is not an item of the sync folder: %s taken as removed\n", newPath.c_str(),
           oldPath.c_str());
    removeAnItem(oldPath);
    return;
  }
  // From where no record can be (a hidden name, say): new content at newPath.
  if (!reportedBelow(_localPath, oldPath, "renameAnItem")) {
    newVersion(newPath);
    return;
  }
  PathStatus st;
  if (statPath(newPath, &st) != 0) {
    printf("the target file does not even exist.");
    return;
  }
  _db->beginT();
  FileInfo atNew, atOld;
  if (_db->getFileByPath(relativePath(newPath), -1, &atNew) && atNew.l_status != L_LOCAL_DELETED) {
    if (movedFileRecordedAsNew(atNew, oldPath, &atOld)) {
      printf("%s was recorded as new, it is %s moved\n", atNew.path.c_str(), atOld.path.c_str());
      _db->removeFile(_syncId, atNew);
      recordRenameMove(*_db, &atOld, atNew.path);
      // The walk read the content at the new place: any edit made with the
      // move follows the move.
      lookAgainLater(atNew.path);
    } else {
      printf("this is NOT rename, ignor it...\n");
    }
  } else if (_db->getFileByPath(relativePath(oldPath), -1, &atOld)) {
    if (atOld.actions & ACT_RENAME) recordRenameMove(*_db, &atOld, relativePath(newPath));
    else NotifyChannel::instance()->reportError(ErrorKind::kCantRename);
  } else {
    printf("ATTENTION:rename********************************************\n");
    FileInfo parent;
    outgoing_createAnItem(newPath, &parent);
  }
  if (_db->endT() != 0) rescanAfterRollback("rename", oldPath + " to " + newPath);
  else printf("endT succeed...\n");
}

bool StorageHandler::movedFileRecordedAsNew(const FileInfo& atNew, const std::string& oldPath,
                                            FileInfo* atOld) {
  if (atNew.type != TYPE_FILE || atNew.fileId != -1 || atNew.l_status != L_TO_CREATE) return false;
  PathStatus st;
  if (statPath(oldPath, &st) == 0 || !isMissingError(errno)) return false;
  return _db->getFileByPath(relativePath(oldPath), -1, atOld) && atOld->id != atNew.id &&
         atOld->type == TYPE_FILE && atOld->fileId > 0 && atOld->r_status == R_LIVE &&
         atOld->l_status != L_LOCAL_DELETED && atOld->l_status != L_TO_DOWNLOAD &&
         (atOld->actions & ACT_RENAME);
}

void StorageHandler::removeAnItem(const std::string& path) {
  if (!reportedBelow(_localPath, path, "removeAnItem") || ignoresHostCall(path)) return;
  _db->beginT();
  PathStatus st;
  // Nothing written yet: a refusal of the commit leaves nothing to redo.
  if (statPath(path, &st) == 0) {
    (void)_db->endT();
    return;
  }
  if (!isMissingError(errno)) {
    printf("%s can not be read (error %d), its record stays\n", path.c_str(), errno);
    (void)_db->endT();
    return;
  }
  FileInfo existing;
  FileInfo parentRecord;
  if (!_db->getFileByPath(relativePath(path), -1, &existing)) {
    printf("this is NOT remove, ignor it...\n");
  } else if (existing.l_status == L_TO_DOWNLOAD) {
    printf("The file info is in NOT_DOWNLOADED status, ignore it...\n");
  } else if (downloadNotLanded(existing, path)) {
    // The task thread is putting the download in place (its old content
    // was removed first).
    printf("%s waits in its download's temporary file, ignore it...\n", path.c_str());
  } else if ((existing.type == TYPE_FILE && !(existing.actions & ACT_DOWNLOAD)) ||
             (existing.type != TYPE_FILE && !(existing.actions & ACT_VIEW))) {
    printf("THIS FILE IS neither VISIBLE nor DOWNLOADABLE...\n ");
  } else if (existing.parentId != -1 &&
             !_db->getLiveFileByFileId(_syncId, existing.parentId, &parentRecord)) {
    printf("the parent folder does not even EXIST, ignor it...\n");
  } else {
    recordRemoval(path, existing);
  }
  if (_db->endT() != 0) rescanAfterRollback("removal", path);
  else printf("endT succeed...\n");
}

// A vanished item: a folder whose marker turns up beside it was renamed, not
// removed.
void StorageHandler::recordRemoval(const std::string& path, FileInfo existing) {
  std::string parentDir = parentPath(path);
  std::string renamedTo;
  Dir* dir = openDir(parentDir);
  if (dir) {
    while (const DirEntry* entry = readDir(dir)) {
      if (entry->name.empty() || entry->name[0] == '.') continue;
      FileInfo marked;
      if (_db->getFileByAbsPath(joinPath(parentDir, entry->name), &marked) &&
          marked.id == existing.id) {
        renamedTo = relativePath(parentDir) + "/" + entry->name;
        break;
      }
    }
    closeDir(dir);
  }
  if (!(existing.actions & ACT_DELETE)) {
    NotifyChannel::instance()->reportError(ErrorKind::kCantDelete);
    return;
  }
  if (!renamedTo.empty()) recordRenameMove(*_db, &existing, renamedTo);
  else if (!deferReportedRemoval(existing)) recordLocalRemoval(*_db, existing);
}

void StorageHandler::recordRenameMove(LocalDB& db, FileInfo* record, const std::string& newPath) {
  // The record follows the item to the folder it is in now; a folder the
  // database does not hold yet is the full scan's to record first.
  FileInfo newParent;
  if (!db.getFileByPath(parentPathSlash(newPath), -1, &newParent)) {
    printf("the new folder of %s is not recorded yet, left to the full scan\n", newPath.c_str());
    requestFullScan();
    return;
  }
  if (record->l_status == L_LOCAL_MODIFIED) {
    // The new version has not gone up: the rename goes first, the content
    // after it, however the record's state changes meanwhile.
    db.setLocalState(_syncId, record->id, kUnsyncedMTime, record->currentVersionSize, "");
    lookAgainLater(newPath);
  }
  std::string oldPath = record->path;
  std::string newName = lastComponent(newPath, '/');
  bool renamed = lastComponent(oldPath, '/') != newName;
  if (record->fileId > 0) {
    db.setStatusByFileId(_syncId, record->fileId, renamed ? L_LOCAL_RENAMED : L_LOCAL_MOVED);
    if (renamed) _manager->withStatus(_syncId, [](SyncStatus& s) { s.countRename(); });
  }
  record->path = newPath;
  record->fileName = newName;
  // A cloud item renamed keeps its cloud folder as parentId: the rename goes
  // first, there, and a move to the folder of its path follows once it is
  // sent (see moveAfterRename), so a rename and a move in one step reach the
  // cloud as both.
  if (!renamed || record->fileId <= 0) record->parentId = newParent.fileId;
  db.updateFileInfo(_syncId, *record);
  db.renamePath(_syncId, oldPath, newPath);
  // A folder kept here for hidden items alone is made again in the cloud for
  // what moves into it, as for new content; the move waits for it.
  if (keptForHiddenItems(newParent)) db.setStatusById(_syncId, newParent.id, L_TO_CREATE);
  wakeIfImmediate();
}

}  // namespace tarvo
