// The local scan: walks the sync folder's tree and brings its database in
// line with the disk. New items become pending creations, changed files
// pending new versions, folders renamed or moved on disk are recognised by
// their marker file, and records whose item vanished are marked for deletion.
// It only records states; the task thread acts on them later.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "engine/storage_handler.h"
#include "store/settings.h"
#include "transfer/http_downloader.h"
#include "util/fatal.h"
#include "util/fs.h"
#include "util/sync_status.h"
#include "util/name_rules.h"

namespace tarvo {

namespace {

const char kTempSuffix[] = ".tarvotemp";
// The suffix of a placeholder standing for a file that may not be downloaded.
const char kNoDownloadSuffix[] = ".无下载权限";

bool endsWith(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The entries of a folder worth comparing (not empty, not starting with
// "."), by name. In that order a scan meets paths nearly in the order of the
// path indexes: a first scan's inserts land beside the one before, and every
// lookup of a re-scan reads pages the last one read. In the order the file
// system lists them (by hash on ext4) each lands on a page of its own, and
// the pages split with a fifth of them free rather than an eighth.
std::vector<DirEntry> listEntries(const std::string& folder) {
  std::vector<DirEntry> entries;
  Dir* dir = openDir(folder);
  if (!dir) return entries;
  while (const DirEntry* entry = readDir(dir))
    if (!entry->name.empty() && entry->name[0] != '.') entries.push_back(*entry);
  closeDir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::vector<std::string> listNames(const std::string& folder) {
  std::vector<std::string> names;
  for (DirEntry& entry : listEntries(folder)) names.push_back(std::move(entry.name));
  return names;
}

// The checks both walks start with: false (with the line) for a download's
// temporary file, and for an item that is missing, hidden, or neither a
// folder nor a regular file.
bool readableItem(const std::string& path, PathStatus* st, const char* missingLine) {
  if (endsWith(path, kTempSuffix)) {
    printf("there is a tarvotemp file, we ignore it here...\n");
    return false;
  }
  if (statPath(path, st) != 0) {
    printf(missingLine, path.c_str());
    return false;
  }
  if (!isFolder(*st) && !isRegularFile(*st)) {
    if (st->symbolicLink)
      printf("this is a link, ignor it...\n");
    else
      printf("this is not a directory or file:%s\n", path.c_str());
    return false;
  }
  if (st->hidden) {
    printf("this is a hidden file/folder, ignore it...\n");
    return false;
  }
  return true;
}

}  // namespace

void StorageHandler::markVisited(int64_t id) {
  std::lock_guard<std::mutex> lock(_visitedLock);
  // Ids mostly come in ascending order (a scan meets items in the order the
  // first one recorded them): the end is the usual place.
  _visitedIds.insert(_visitedIds.end(), id);
}

void StorageHandler::lookAgainPass() {
  std::set<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(_lookAgainLock);
    if (_lookAgain.empty()) return;
  }
  if (!syncFolderInPlace(*_dbTask)) return;  // kept until the folder is back
  {
    std::lock_guard<std::mutex> lock(_lookAgainLock);
    paths.swap(_lookAgain);
  }
  std::vector<std::string> waiting;
  // Folders compared in this pass: what is below one was compared with it.
  std::set<std::string> compared;
  auto coveredByCompared = [&compared](std::string at) {
    while (at.find('/') != at.rfind('/')) {
      at = parentPathSlash(at);
      if (compared.count(at)) return true;
    }
    return false;
  };
  _dbTask->beginT();
  for (const std::string& relPath : paths) {
    if (coveredByCompared(relPath)) continue;
    FileInfo record;
    bool known = _dbTask->getFileByPath(relPath, -1, &record);
    if (known && isMovePending(record.l_status)) {
      waiting.push_back(relPath);
      continue;
    }
    std::string absPath = absolutePath(relPath);
    PathStatus st;
    FileInfo parent;
    bool present = statPath(absPath, &st) == 0;
    if (!present || !_dbTask->getFileByAbsPath(parentPath(absPath), &parent)) {
      // Gone, or its folder is not placed: the full scan decides.
      if (known || present) _bNeedReparse = true;
      continue;
    }
    printf("looking again at %s\n", relPath.c_str());
    int32_t counter = 0;
    compareEntry(absPath, parent, &counter);
    if (!isFolder(st)) continue;
    compared.insert(relPath);
    // The look takes what is there; what went from the folder unreported
    // (a rename within it, told as part of the folder) is the full scan's.
    if (!_bNeedReparse && recordedItemGoneBelow(relPath)) _bNeedReparse = true;
  }
  if (_dbTask->endT() != 0) {
    printf("the %zu paths looked at again are not recorded (the database refused it): next pass\n",
           paths.size());
    waiting.assign(paths.begin(), paths.end());
  }
  std::lock_guard<std::mutex> lock(_lookAgainLock);
  _lookAgain.insert(waiting.begin(), waiting.end());
}

namespace {

// States of a record whose item stands on disk at its path: in step, or
// content of this side's still to go up (or given up).
bool standsOnDisk(int32_t l_status) {
  switch (l_status) {
    case L_SYNCED:
    case L_TO_CREATE:
    case L_LOCAL_MODIFIED:
    case L_UPLOAD_GIVEN_UP:
    case L_UPLOAD_REFUSED:
    case L_TOO_BIG:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool StorageHandler::recordedItemGoneBelow(const std::string& relPath) {
  std::vector<FileInfo> children;
  _dbTask->listChildren(_syncId, relPath, [&](const FileInfo& r) { children.push_back(r); });
  for (const FileInfo& r : children) {
    if (r.r_status != R_LIVE || !standsOnDisk(r.l_status)) continue;
    PathStatus st;
    if (statPath(absolutePath(r.path), &st) != 0) {
      printf("%s went from its folder unreported, the full scan follows\n", r.path.c_str());
      return true;
    }
    if (r.isFolder() && recordedItemGoneBelow(r.path)) return true;
  }
  return false;
}

void StorageHandler::checkLocal_FS() {
  if (_syncType == 2 || _syncType == 4) {
    printf("_syncType=1, do not checkLocal_FS\n");
    return;
  }
  if (!syncFolderInPlace(*_dbTask)) {
    _bNeedReparse = true;  // once the folder is back
    return;
  }
  _bParsingLocal = true;
  clock_t started = clock();
  fullScan();
  removeStrayTemps();
  // Cleared before the line: whoever reads it may report changes again.
  _bParsingLocal = false;
  printf("parse Local finished, %f elapse\n", (clock() - started) / 1000.0);
}

void StorageHandler::fullScan() {
  {
    std::lock_guard<std::mutex> lock(_visitedLock);
    _visitedIds.clear();
  }
  _scanFiles = _scanFolders = 0;
  _manager->withStatus(_syncId, [](SyncStatus& s) { s.setParsing(true); });

  _dbTask->beginT();
  printf("1:begin parsing the folder: %s\n", _localPath.c_str());
  int32_t counter = 0;
  compareEntry(_localPath, _rootInfo, &counter);
  printf("end parsing.\n");
  if (_dbTask->endT() != 0) {
    // What the walk recorded is not in the file: the items it found missing
    // would be weighed against records it never wrote.
    printf("the scan is not recorded (the database refused it): the next pass scans again\n");
    _bNeedReparse = true;
    _scanFiles = _scanFolders = 0;
    _manager->withStatus(_syncId, [](SyncStatus& s) { s.setParsing(false); });
    return;
  }
  printf("endT succeed...\n");
  _scanFiles = _scanFolders = 0;
  if (_bQuit) return;

  _lastParseTime = time(nullptr);
  _manager->mainDb().setLastParseTime(_syncId, _lastParseTime);

  // Taken, not copied: nothing reads the set between scans, and it holds an
  // id per item of the folder.
  std::set<int64_t> visited;
  {
    std::lock_guard<std::mutex> lock(_visitedLock);
    visited.swap(_visitedIds);
  }
  std::vector<FileInfo> item2Delete;
  std::string lastPath = "////////////";
  _dbTask->getUnmarkedFiles(_syncId, visited, [&](const FileInfo& record) {
    printf("getUnmarkedFiles: %lld------%s\n", static_cast<long long>(record.fileId),
           record.path.c_str());
    // Records below a folder met just before are left out: it stands for them.
    if (record.path.compare(0, lastPath.size() + 1, lastPath + "/") != 0) {
      if (record.r_status == R_LIVE) {
        printf("a file/folder need to be removed, add it into delete array: %s\n",
               record.path.c_str());
        item2Delete.push_back(record);
      }
      lastPath = record.path;
    }
  });

  printf("item2Delete size:%zd\n", static_cast<ssize_t>(item2Delete.size()));
  // The folder may have gone during the walk (a drive pulled out).
  bool walkedWhole = true;
  if (!item2Delete.empty() && !syncFolderInPlace(*_dbTask)) {
    item2Delete.clear();
    _bNeedReparse = true;
    walkedWhole = false;
  }
  const std::string stars(77, '*');
  // Weighed together by the guard against mass deletion before any is recorded.
  std::vector<FileInfo> removals;
  for (const FileInfo& record : item2Delete) {
    if (_bQuit) break;
    printf("filePath to delete:%s\n", record.path.c_str());
    if (keepsMissingItem(record.l_status)) continue;
    std::string absPath = absolutePath(record.path);
    PathStatus st;
    bool there = statPath(absPath, &st) == 0;
    // A folder where the file was, or a file where the folder was, replaced
    // it: the recorded item is gone all the same. Anything else there (a
    // link, a device) is no proof of that.
    bool replaced = there && (record.type == TYPE_FILE ? isFolder(st) : isRegularFile(st));
    if (there && !replaced) {
      printf("%s\n%s\n", stars.c_str(), stars.c_str());
      printf("ATTENTION:%s still exists, ignore it now...\n", absPath.c_str());
      printf("%s\n%s\n", stars.c_str(), stars.c_str());
      continue;
    }
    // Only an item that is not there is gone; one that cannot be read
    // (no permission, an I/O error, a link loop) keeps its record.
    if (!there && !isMissingError(errno)) {
      printf("%s can not be read (error %d), its record stays\n", absPath.c_str(), errno);
      continue;
    }
    if (absPath == _localPath) continue;
    if (downloadNotLanded(record, absPath)) {
      // The process ended between recording the download and putting it in
      // place: the next download pass finishes it.
      printf("%s waits in its download's temporary file\n", absPath.c_str());
      _dbTask->setStatusById(_syncId, record.id, L_TO_DOWNLOAD);
      continue;
    }
    if (record.actions & ACT_DELETE) {
      printf("item2Remove.l_status:%d\n", record.l_status);
      removals.push_back(record);
    } else {
      printf("you are not allowed to remove this item:%s\n", record.path.c_str());
    }
  }
  if (!_bQuit) {
    guardLocalRemovals(&removals, walkedWhole);
    for (const FileInfo& record : removals) recordLocalRemoval(*_dbTask, record);
  }
  _manager->withStatus(_syncId, [](SyncStatus& s) { s.setParsing(false); });
}

void StorageHandler::reportScanProgress() {
  int64_t now = time(nullptr);
  if (now - _lastScanReport < 2) return;
  uint32_t files = _scanFiles, folders = _scanFolders;
  _manager->withStatus(_syncId, [files, folders](SyncStatus& s) { s.setParseCounts(files, folders); });
  _lastScanReport = now;
}

void StorageHandler::compareEntry(const std::string& path, const FileInfo& parent,
                                  int32_t* counter) {
  if (_bQuit) return;
  if (endsWith(path, kTempSuffix)) noteTempFile(path);
  PathStatus st;
  if (!readableItem(path, &st, "%s does not even exist...\n")) return;
  std::string relPath = relativePath(path);
  reportScanProgress();
  if (isRegularFile(st)) compareFile(path, relPath, st, parent);
  else compareFolder(path, relPath, parent, counter);
}

void StorageHandler::compareFile(std::string absPath, std::string relPath, const PathStatus& st,
                                 const FileInfo& parent) {
  _scanFiles++;
  size_t placeholder = relPath.find(kNoDownloadSuffix);
  if (placeholder != std::string::npos) {
    relPath.resize(placeholder);
    absPath.resize(absPath.find(kNoDownloadSuffix));
  }
  // A folder's record at this path is not this file's: the folder was
  // replaced by the file. Left unvisited, it goes as a removal, and the file
  // goes up as a new item.
  // A rename still to send keeps the record's cloud folder as its parent.
  FileInfo record;
  bool underParent = _dbTask->getFileByPath(relPath, parent.fileId, &record);
  // The lookup under any parent decides both the rename case and the stray
  // record below: a new file, most of a first scan, is looked up twice, not
  // three times.
  bool anyParent = !underParent && _dbTask->getFileByPath(relPath, -1, &record);
  bool known = underParent || (anyParent && record.l_status == L_LOCAL_RENAMED);
  if (known && record.type == TYPE_FILE) {
    if (record.mTime == 0) {
      _dbTask->setMTime(_syncId, record.id, st.writeTime);
    } else if (!unchangedSinceRecorded(record, st.writeTime, fileSize64(absPath, st))) {
      char digest[33];
      md5File(absPath, digest);
      if (!digest[0]) {
        // Unreadable right now (held open elsewhere): the next scan looks again.
        printf("can not read %s, checked again later\n", absPath.c_str());
      } else if (strcmp(digest, record.digest) != 0 && editGoesUp(record.l_status) &&
                 (record.actions & ACT_NEW_VERSION)) {
        _dbTask->markModified(_syncId, record.id, st.writeTime, fileSize64(absPath), digest);
      } else if (strcmp(digest, record.digest) != 0 && isMovePending(record.l_status)) {
        // Compared again once the rename or move is sent; the recorded time
        // keeps the change visible until then.
        lookAgainLater(relPath);
      } else {
        _dbTask->setMTime(_syncId, record.id, st.writeTime);
      }
    }
    markVisited(record.id);
    return;
  }
  printf("0:11111111\n");
  if (!(parent.actions & ACT_UPLOAD)) {
    printf("you are not allowed to upload new files in this folder:%s\n", relPath.c_str());
    return;
  }
  if (underParent) anyParent = _dbTask->getFileByPath(relPath, -1, &record);
  if (anyParent && record.type == TYPE_FILE) {
    printf("Actually, it can't be here if everything goes right, but we have to handle this "
           "situation...\n");
    _dbTask->adjustParent(_syncId, relPath, parent.fileId);
    markVisited(record.id);
    return;
  }
  // A placeholder's own status says nothing of the real file's size.
  int64_t size = placeholder == std::string::npos ? fileSize64(absPath, st) : fileSize64(absPath);
  createRecord(*_dbTask, absPath, st.writeTime, false, parent, parent.fileId, size);
}

void StorageHandler::compareFolder(const std::string& absPath, const std::string& relPath,
                                   const FileInfo& parent, int32_t* counter) {
  _scanFolders++;
  FileInfo record;
  if (_dbTask->getFileByAbsPath(absPath, &record)) {
    markVisited(record.id);
    if (record.path != relPath) {
      // Renamed, moved, or copied together with its marker.
      std::string oldAbsPath = absolutePath(record.path);
      FileInfo atOldPath;
      PathStatus st;
      if (statPath(oldAbsPath, &st) == 0 && _dbTask->getFileByAbsPath(oldAbsPath, &atOldPath) &&
          atOldPath.id == record.id) {
        printf("0:+++++++++++++==============");
        if (parent.actions & ACT_MKDIR)
          parseFolder(*_dbTask, absPath, 0, parent, parent.fileId, counter);
        else
          printf("you are not allowed to create folders in this folder.Stop here...\n");
        return;
      }
      if (record.actions & ACT_RENAME) recordRenameMove(*_dbTask, &record, relPath);
      else printf("you are not allowed to rename this folder...\n");
    } else if (record.l_status == L_LOCAL_MOVED && record.parentId != parent.fileId) {
      // Its move goes to the folder it is in now: one made again here, say,
      // after the cloud removed the folder it was moved into.
      _dbTask->adjustParent(_syncId, relPath, parent.fileId);
    }
    if (record.l_status == L_TO_CREATE &&
        (record.parentId != parent.fileId || record.type == TYPE_FILE)) {
      printf("SOMETHING IS NOT RIGHT...\n");
      _dbTask->adjustFileInfo(record.id, parent.fileId);
      record.parentId = parent.fileId;
      record.type = TYPE_FOLDER;
    }
    for (const std::string& name : listNames(absPath)) compareEntry(joinPath(absPath, name), record, counter);
    return;
  }
  // Without a marker, a folder is taken for the record at its path, unless
  // that is a file's (replaced by this folder, as for files above).
  if (_dbTask->getFileByPath(relPath, -1, &record) && record.type != TYPE_FILE) {
    printf("1:+++++++++++++==============:%lld\n", static_cast<long long>(record.id));
    markVisited(record.id);
    _dbTask->resetHiddenFile(absPath, record);
    for (const std::string& name : listNames(absPath)) compareEntry(joinPath(absPath, name), record, counter);
    return;
  }
  if (parent.actions & ACT_MKDIR)
    parseFolder(*_dbTask, absPath, 0, parent, parent.fileId, counter);
  else
    printf("you are not allowed to create folders in this folder.Stop here...\n");
}

void StorageHandler::parseFolder(LocalDB& db, const std::string& absPath, int purpose,
                                 const FileInfo& parentInfo, int64_t batchId, int32_t* counter) {
  if (_bQuit) return;
  if (endsWith(absPath, kTempSuffix)) noteTempFile(absPath);
  PathStatus st;
  if (!readableItem(absPath, &st, "parsing a folder which does not exist...\n")) return;
  bool folder = isFolder(st);
  int64_t mTime = folder ? 0 : st.writeTime;
  int64_t size = folder ? 0 : fileSize64(absPath, st);
  FileInfo item;
  if (purpose == 1 && db.getFileByPath(relativePath(absPath), -1, &item)) {
    printf("******************PARSE FOLDER PURPOSE 1************************\n");
  } else {
    item = createRecord(db, absPath, mTime, folder, parentInfo, batchId, size);
    ++*counter;
  }
  if (!folder) return;
  for (const DirEntry& entry : listEntries(absPath)) {
    std::string child = joinPath(absPath, entry.name);
    // The listing's type spares files a second status read.
    if (entry.type == kEntryFolder && movedHere(db, child)) {
      // A recorded folder moved into this new one keeps its record and its
      // cloud folder: the scan's own comparison records the move. Off the
      // task thread (a reported folder, a parse thread's walk) the full
      // scan does it, or the report of the move, whichever comes first.
      if (&db == _dbTask.get() && purpose == 0) compareFolder(child, relativePath(child), item, counter);
      else requestFullScan();
      continue;
    }
    FileInfo kept;
    if (entry.type == kEntryFile && keptMovedFile(db, child, &kept)) {
      // Kept through the cloud's removal of the folder it was moved into:
      // its move goes to this folder once the cloud has it.
      if (kept.l_status == L_LOCAL_MOVED) db.adjustParent(_syncId, kept.path, item.fileId);
      continue;
    }
    parseFolder(db, child, purpose, item, batchId, counter);
  }
}

bool StorageHandler::movedHere(LocalDB& db, const std::string& absPath) {
  PathStatus st;
  FileInfo marked;
  if (statPath(absPath, &st) != 0 || !isFolder(st) || !db.getFileByAbsPath(absPath, &marked))
    return false;
  // Recorded here already (a folder moved into one the cloud then removed,
  // kept with its records): made anew, it would stand here twice.
  if (marked.path == relativePath(absPath))
    return marked.r_status == R_LIVE && marked.l_status != L_LOCAL_DELETED;
  // Still at its recorded path (with its own marker), this is a copy.
  FileInfo atOldPath;
  std::string oldAbsPath = absolutePath(marked.path);
  return statPath(oldAbsPath, &st) != 0 || !db.getFileByAbsPath(oldAbsPath, &atOldPath) ||
         atOldPath.id != marked.id;
}

bool StorageHandler::keptMovedFile(LocalDB& db, const std::string& absPath, FileInfo* record) {
  return db.getFileByPath(relativePath(absPath), -1, record) && record->type == TYPE_FILE &&
         record->fileId > 0 && record->r_status == R_LIVE && isMovePending(record->l_status);
}

FileInfo StorageHandler::createRecord(LocalDB& db, const std::string& absPath, int64_t mTime,
                                      bool folder, const FileInfo& parent, int64_t batchId,
                                      int64_t size) {
  std::string relPath = relativePath(absPath);
  size_t cut = absPath.rfind(kPathSep);
  std::string name = cut == std::string::npos ? absPath : absPath.substr(cut + 1);
  bool excluded = isRuledOut(name, currentSettings().extRuledOut);
  FileInfo record = newLocalFileInfo(folder ? TYPE_FOLDER : TYPE_FILE, parent.ownerId, name,
                                     excluded ? L_EXCLUDED_UP : L_TO_CREATE, parent.fileId,
                                     relPath, size);
  record.syncId = _syncId;
  record.mTime = mTime;
  record.actions = parent.actions | ACT_LOCAL_GRANT;
  record.batchId = batchId;
  record.mark = 0;
  // The id the insert gave: a read-back of the row by path and state, one
  // lookup per new item, finds the same one (the unique constraint allows no
  // other).
  record.id = db.insertFile(_syncId, record);
  if (folder) db.resetHiddenFile(absPath, record);
  markVisited(record.id);
  return record;
}

}  // namespace tarvo
