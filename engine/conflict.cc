// The conflict rule and the conflict copy: the check of a local file against
// its record, the copy's name, the host's alert, and the StorageHandler
// operations that move a changed file aside and record the copy.
#include "engine/conflict.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "engine/server_path.h"
#include "engine/storage_handler.h"
#include "store/file_info.h"
#include "store/local_db.h"
#include "store/settings.h"
#include "util/config.h"
#include "util/content_snapshot.h"
#include "util/fitted_name.h"
#include "util/fs.h"
#include "util/local_time.h"
#include "util/name_rules.h"
#include "util/notify_channel.h"

namespace tarvo {

namespace {

const char kEnglishMark[] = " (conflict copy ";
const char kChineseMark[] = " (冲突副本 ";
const char kTempSuffix[] = ".tarvotemp";

bool statFile(const std::string& path, PathStatus* st) { return statPath(path, st) == 0; }

// Whether text[at..] is `count` decimal digits.
bool digitsAt(const std::string& text, size_t at, size_t count) {
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Whether stem[at..] is "YYYY-MM-DD HHMMSS)" or "YYYY-MM-DD HHMMSS N)" up to
// the end of stem.
bool stampToEnd(const std::string& stem, size_t at) {
  if (!digitsAt(stem, at, 4) || stem.compare(at + 4, 1, "-") != 0 || !digitsAt(stem, at + 5, 2) ||
      stem.compare(at + 7, 1, "-") != 0 || !digitsAt(stem, at + 8, 2) ||
      stem.compare(at + 10, 1, " ") != 0 || !digitsAt(stem, at + 11, 6))
    return false;
  size_t rest = at + 17;
  if (rest < stem.size() && stem[rest] == ' ') {
    size_t digits = 0;
    while (digitsAt(stem, rest + 1 + digits, 1)) ++digits;
    if (digits == 0) return false;
    rest += 1 + digits;
  }
  return rest + 1 == stem.size() && stem[rest] == ')';
}

// The stem without a conflict suffix it ends with (either language).
std::string withoutConflictSuffix(const std::string& stem) {
  for (const char* mark : {kEnglishMark, kChineseMark}) {
    size_t at = stem.rfind(mark);
    if (at != std::string::npos && at > 0 && stampToEnd(stem, at + strlen(mark)))
      return stem.substr(0, at);
  }
  return stem;
}

bool endsWith(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string lastName(const std::string& relPath) {
  size_t cut = relPath.rfind('/');
  return cut == std::string::npos ? relPath : relPath.substr(cut + 1);
}

}  // namespace

SyncedState syncedStateOf(const FileInfo& record) {
  SyncedState synced;
  switch (record.l_status) {
    case L_SYNCED:
    case L_LOCAL_RENAMED:
    case L_LOCAL_MOVED:
      // A racy record's time and size say nothing (unchangedSinceRecorded):
      // the content decides.
      if (!recordIsRacy(record)) synced.size = record.currentVersionSize;
      break;
    case L_TO_DOWNLOAD:
    case L_REPLACE_PENDING:
    case L_NOT_PERMITTED:
    case L_NO_LOCAL_PARENT:
    case L_DOWNLOAD_REFUSED:
    case L_DOWNLOAD_GIVEN_UP:
    case L_DOWNLOAD_NO_FILE:
    case L_EXCLUDED_DOWN:
      break;  // the record holds the cloud's size by now
    default:
      return synced;
  }
  synced.mTime = record.mTime;
  synced.digest = record.digest;
  return synced;
}

LocalState localStateOf(const std::string& absPath, const SyncedState& synced,
                        const std::string& sameAs) {
  PathStatus st;
  if (!statFile(absPath, &st)) return LocalState::kMissing;
  if (!isRegularFile(st)) return LocalState::kChanged;
  if (synced.size >= 0 && synced.mTime != 0 && st.writeTime == synced.mTime &&
      fileSize64(absPath, st) == synced.size)
    return LocalState::kAsSynced;
  if (synced.digest.empty() && sameAs.empty()) return LocalState::kChanged;
  char digest[33];
  md5File(absPath, digest);
  if (!digest[0]) return LocalState::kChanged;  // unreadable now: keep it
  if (digest == synced.digest || digest == sameAs) return LocalState::kAsSynced;
  return LocalState::kChanged;
}

std::string conflictCopyName(const std::string& fileName, const struct tm& when, int languageType,
                             const std::function<bool(const std::string&)>& taken) {
  size_t dot = fileName.rfind('.');
  bool hasExt = dot != std::string::npos && dot > 0 && dot + 1 < fileName.size();
  std::string stem = withoutConflictSuffix(hasExt ? fileName.substr(0, dot) : fileName);
  std::string ext = hasExt ? fileName.substr(dot) : "";
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d%02d%02d", when.tm_year + 1900,
           when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  std::string mark = std::string(languageType == 1 ? kEnglishMark : kChineseMark) + stamp;
  // A name too long for the file system loses the end of its stem (of the
  // whole name, where the extension alone is too long).
  if (!nameFitsFileSystem(mark + " 999)" + ext)) {
    stem += ext;
    ext.clear();
  }
  auto named = [&](const std::string& counter) {
    std::string tail = mark + counter + ")" + ext;
    std::string head = stem;
    while (!head.empty() && !nameFitsFileSystem(head + tail))
      head = cutAtCharacter(head, head.size() - 1);
    return head + tail;
  };
  std::string name = named("");
  for (int n = 2; taken && taken(name); ++n) name = named(" " + std::to_string(n));
  return name;
}

std::string conflictAlertText(const std::string& original, const std::string& copy) {
  return config::languageType == 1
             ? original + " was changed both here and in the cloud; the local version is kept as " +
                   copy + "."
             : original + " 在本地和云端都有修改，本地的版本已保存为 " + copy + "。";
}

std::string keptToFetchAlertText(const std::string& folder) {
  return config::languageType == 1
             ? folder + " was deleted here while new content for it was still coming from the " +
                   "cloud; the folder is back with that content, and the rest of it is deleted " +
                   "in the cloud."
             : folder + " 在本地被删除时，云端还有其中的新内容未下载；该文件夹已恢复并保留这些内容，" +
                   "其余内容在云端删除。";
}

std::string removalWithdrawnAlertText(const std::string& folder) {
  return config::languageType == 1
             ? folder + " was deleted here while new content for it came to the cloud; the " +
                   "deletion is taken back and the folder comes back with all it holds in the " +
                   "cloud. Delete it again if it is not wanted."
             : folder + " 在本地被删除时，云端有其中的新内容；删除已撤销，该文件夹将连同云端的全部内容恢复。" +
                   "如不需要，请再次删除。";
}

std::string keptChangesAlertText(const std::string& folder, const std::vector<std::string>& kept,
                                 bool withdrawn) {
  std::string names;
  for (const std::string& path : kept) names += (names.empty() ? "" : ", ") + path;
  if (config::languageType == 1)
    return folder +
           (withdrawn ? ": your access to this folder was withdrawn"
                      : " was removed in the cloud, and you may not create it there again") +
           "; these local changes stay here, not synced: " + names + ".";
  return folder + (withdrawn ? " 的访问权限已被收回" : " 已在云端删除，且您无权重新创建") +
         "，以下本地修改保留在本地，不再同步：" + names + "。";
}

std::string keptHiddenAlertText(const std::string& folder, const std::vector<std::string>& hidden) {
  std::string names;
  for (const std::string& path : hidden) names += (names.empty() ? "" : ", ") + path;
  if (config::languageType == 1)
    return folder + " was removed in the cloud; it stays here for these hidden items of yours, " +
           "which are never synchronized: " + names + ".";
  return folder + " 已在云端删除；它因以下隐藏项目保留在本地，这些项目不会同步：" + names + "。";
}

namespace {

// Sorts below one folder into `out`; true when all of it may go, and then
// its entries are left to the caller's one entry for the folder.
bool sortBelow(const std::string& absPath, const std::string& relPath, const std::string& markerName,
               const std::function<bool(const std::string&, FileInfo*)>& recordAt,
               RemovalSort* out) {
  Dir* dir = openDir(absPath);
  if (!dir) {
    if (isMissingError(errno)) return true;
    out->added.push_back(relPath);  // unreadable: nothing below is known to be synced
    return false;
  }
  std::vector<DirEntry> entries;
  while (const DirEntry* entry = readDir(dir)) entries.push_back(*entry);
  closeDir(dir);
  std::vector<RemovalSort::Gone> goneHere;
  bool whole = true;
  for (const DirEntry& entry : entries) {
    if (entry.name.empty() || entry.name == "." || entry.name == ".." || entry.name == markerName ||
        endsWith(entry.name, kTempSuffix))
      continue;
    if (entry.type != kEntryFolder && entry.type != kEntryFile) continue;
    std::string abs = joinPath(absPath, entry.name);
    std::string rel = relPath + "/" + entry.name;
    if (entry.name[0] == '.') {
      // The user's (a ".git", a ".env"): the cloud never had it to remove.
      out->hidden.push_back(rel);
      whole = false;
      continue;
    }
    FileInfo record;
    bool inCloud = recordAt(rel, &record) && record.fileId != -1 &&
                   (record.type == TYPE_FILE) == (entry.type == kEntryFile);
    if (!inCloud) {
      out->added.push_back(rel);
      whole = false;
    } else if (entry.type == kEntryFolder) {
      if (sortBelow(abs, rel, markerName, recordAt, out)) goneHere.push_back({rel, record.fileId});
      else whole = false;
    } else {
      switch (localStateOf(abs, syncedStateOf(record))) {
        case LocalState::kAsSynced:
          goneHere.push_back({rel, record.fileId});
          break;
        case LocalState::kChanged:
          out->changed.push_back(record);
          whole = false;
          break;
        case LocalState::kMissing:
          break;  // gone meanwhile
      }
    }
  }
  if (!whole) out->gone.insert(out->gone.end(), goneHere.begin(), goneHere.end());
  return whole;
}

}  // namespace

RemovalSort sortForRemoval(const std::string& absPath, const std::string& relPath,
                           const std::string& markerName,
                           const std::function<bool(const std::string&, FileInfo*)>& recordAt) {
  RemovalSort out;
  sortBelow(absPath, relPath, markerName, recordAt, &out);
  return out;
}

// ---- The StorageHandler's part ----

std::string StorageHandler::conflictCopyPath(LocalDB& db, const std::string& relPath) {
  std::string folder = parentPathSlash(relPath);
  time_t now = time(nullptr);
  struct tm local = localTimeOf(now);
  auto taken = [&](const std::string& name) {
    PathStatus other;
    FileInfo row;
    std::string rel = folder + "/" + name;
    return statPath(absolutePath(rel), &other) == 0 || db.getFileByPath(rel, -1, &row);
  };
  return folder + "/" + conflictCopyName(lastName(relPath), local, config::languageType, taken);
}

std::string StorageHandler::keepAsConflictCopy(LocalDB& db, const std::string& relPath,
                                               int64_t parentId, const FileInfo* pending) {
  std::string absPath = absolutePath(relPath);
  PathStatus st;
  if (!statFile(absPath, &st) || !isRegularFile(st)) return "";
  std::string copyRel = conflictCopyPath(db, relPath);
  std::string copyName = lastName(copyRel);
  std::string copyAbs = absolutePath(copyRel);
  if (renameBelow(_localPath, absPath, copyAbs) != 0) {
    printf("could not keep the local change of %s as %s (error %d); it stays where it is\n",
           absPath.c_str(), copyAbs.c_str(), errno);
    return "";
  }
  printf("kept the local change of %s as %s\n", absPath.c_str(), copyAbs.c_str());
  statFile(copyAbs, &st);
  if (pending) {
    // The local item not yet in the cloud goes with its content.
    FileInfo moved = *pending;
    moved.path = copyRel;
    moved.fileName = copyName;
    db.updateFileInfo(_syncId, moved);
    db.setMTime(_syncId, moved.id, st.writeTime);
  } else {
    recordNewCopy(db, copyRel, parentId);
  }
  NotifyChannel::instance()->alert(conflictAlertText(absPath, copyAbs), "conflict", _syncId);
  return copyRel;
}

void StorageHandler::recordNewCopy(LocalDB& db, const std::string& copyRel, int64_t parentId) {
  std::string copyName = lastName(copyRel);
  std::string copyAbs = absolutePath(copyRel);
  PathStatus st;
  statFile(copyAbs, &st);
  FileInfo parent;
  if (!db.getLiveFileByFileId(_syncId, parentId, &parent)) parent = _rootInfo;
  bool excluded = isRuledOut(copyName, currentSettings().extRuledOut);
  FileInfo copy = newLocalFileInfo(TYPE_FILE, parent.ownerId, copyName,
                                   excluded ? L_EXCLUDED_UP : L_TO_CREATE, parentId, copyRel,
                                   fileSize64(copyAbs));
  copy.syncId = _syncId;
  copy.mTime = st.writeTime;
  copy.actions = parent.actions | ACT_LOCAL_GRANT;
  copy.batchId = parentId;
  copy.mark = 0;
  db.insertFile(_syncId, copy);
}

std::string StorageHandler::keepCloudVersionCopy(const FileInfo& record, const std::string& tempPath) {
  std::string copyRel = conflictCopyPath(*_dbTask, record.path);
  std::string copyAbs = absolutePath(copyRel);
  if (renameBelow(_localPath, tempPath, copyAbs) != 0) {
    printf("could not keep the cloud's version of %s as %s (error %d)\n",
           absolutePath(record.path).c_str(), copyAbs.c_str(), errno);
    return "";
  }
  recordNewCopy(*_dbTask, copyRel, record.parentId);
  wakeIfImmediate();
  return copyRel;
}

bool StorageHandler::keepLocalChange(const FileInfo& record, const std::string& incomingDigest) {
  if (localStateOf(absolutePath(record.path), syncedStateOf(record), incomingDigest) !=
      LocalState::kChanged)
    return true;
  return !keepAsConflictCopy(*_dbTask, record.path, record.parentId, nullptr).empty();
}

bool StorageHandler::meetLocalFile(FileInfo& item, const FileInfo* pending) {
  std::string absPath = absolutePath(item.path);
  PathStatus st;
  if (!statFile(absPath, &st)) {
    // The pending file is gone: its record goes, the cloud file comes down.
    if (pending) _dbTask->removeFile(_syncId, *pending);
    return false;
  }
  if (!isRegularFile(st)) {
    // A folder in the way stays the user's: the download moves it aside as a
    // copy. Recorded as synced instead, the file would be taken for one the
    // folder replaced here, and deleted in the cloud.
    return false;
  }
  ContentSnapshot local = readContent(absPath);
  bool known = item.digest[0] && local.digest[0];
  if (known && local.size == item.currentVersionSize && strcmp(local.digest, item.digest) == 0) {
    printf("%s is already the cloud's content, taken over as synced\n", absPath.c_str());
    FileInfo synced = item;
    if (pending) {
      synced.id = pending->id;
      _dbTask->markUploaded(_syncId, synced);
    } else {
      synced.l_status = L_SYNCED;
      _dbTask->insertFileAndMark(_syncId, absPath, &synced);
      _dbTask->setStatusAndDigest(_syncId, synced, L_SYNCED);
    }
    _dbTask->setMTime(_syncId, synced.id, local.mTime);
    return true;
  }
  if (known && !keepAsConflictCopy(*_dbTask, item.path, item.parentId, pending).empty())
    return false;  // the path is free: the cloud file comes down there
  // The cloud's content is not known here (or the copy could not be made):
  // the download compares what arrives with what is there.
  item.l_status = L_TO_DOWNLOAD;
  if (!pending) return false;
  FileInfo toFetch = item;
  toFetch.id = pending->id;
  toFetch.setDigest("");
  _dbTask->markUploaded(_syncId, toFetch);
  _dbTask->updateFileVersion(_syncId, toFetch);
  return true;
}

bool StorageHandler::keepFolderChanges(const FileInfo& folder, bool withdrawn) {
  std::string absPath = absolutePath(folder.path);
  PathStatus st;
  if (absPath == _localPath || !statFile(absPath, &st) || !isFolder(st)) return false;
  // An item moved in here whose move is still to be sent may stand outside
  // this folder in the cloud: it stays, with its records, as new content does.
  RemovalSort sort = sortForRemoval(absPath, folder.path, config::hiddenFileName,
                                    [this](const std::string& rel, FileInfo* record) {
                                      return _dbTask->getFileByPath(rel, -1, record) &&
                                             !(record->fileId > 0 && isMovePending(record->l_status));
                                    });
  if (sort.whole()) return false;
  for (const RemovalSort::Gone& entry : sort.gone) putInTrash(absolutePath(entry.relPath), entry.fileId);
  std::vector<std::string> kept;
  if (withdrawn) {
    for (const FileInfo& record : sort.changed) kept.push_back(record.path);
  } else {
    // A changed file meets the removal as it would alone: it is kept as a
    // copy. New items have nothing in the cloud to meet and keep their names.
    for (const FileInfo& record : sort.changed) {
      std::string copy = keepAsConflictCopy(*_dbTask, record.path, record.parentId, nullptr);
      kept.push_back(copy.empty() ? record.path : copy);
    }
  }
  bool onlyHidden = kept.empty() && sort.added.empty();
  kept.insert(kept.end(), sort.added.begin(), sort.added.end());
  kept.insert(kept.end(), sort.hidden.begin(), sort.hidden.end());
  for (std::string& path : kept) path = absolutePath(path);
  auto keptHere = [&] {
    for (const std::string& path : kept) printf("kept the local change %s, not synced\n", path.c_str());
    std::string text = onlyHidden && !withdrawn ? keptHiddenAlertText(absPath, kept)
                                                : keptChangesAlertText(absPath, kept, withdrawn);
    NotifyChannel::instance()->alert(text, "notSynced", _syncId);
  };
  // Withdrawn: nothing of it can go up any more, and the records stay as
  // they are.
  if (withdrawn) {
    keptHere();
    return true;
  }
  // Removed: the cloud's records go; what stays is recorded anew, as the
  // scan would, and goes up in folders created again.
  FileInfo records = folder;
  records.fileId = -1;
  _dbTask->removeFile(_syncId, records, _dbTask->idsOfMovedInItems(_syncId, folder.path));
  if (onlyHidden) {
    // Hidden items alone are no content to make the folder again for: it
    // stays here holding them, not synced, and the host hears once.
    keepRemovedFolder(folder);
    keptHere();
    return true;
  }
  FileInfo parent;
  bool placed = _dbTask->getLiveFileByFileId(_syncId, folder.parentId, &parent);
  if (!placed && folder.parentId == _rootInfo.fileId) {
    parent = _rootInfo;
    placed = true;
  }
  if (!placed) {
    _bNeedReparse = true;  // the scan finds the folder's place
  } else if (parent.actions & ACT_MKDIR) {
    int32_t counter = 0;
    parseFolder(*_dbTask, absPath, 0, parent, parent.fileId, &counter);
  } else {
    keptHere();
  }
  return true;
}

void StorageHandler::keepRemovedFolder(const FileInfo& folder) {
  // No cloud item any more, and nothing to send: found by its marker, the
  // scan neither creates it nor takes it for deleted.
  FileInfo kept = folder;
  kept.fileId = -1;
  kept.l_status = L_NOT_PERMITTED;
  kept.r_status = R_LIVE;
  kept.type = TYPE_FOLDER;
  _dbTask->insertFile(_syncId, kept);
  FileInfo stored;
  if (_dbTask->getFileByPathAndState(kept, &stored)) _dbTask->resetHiddenFile(absolutePath(kept.path), stored);
}

bool StorageHandler::keepFolderInFileWay(const FileInfo& record) {
  std::string absPath = absolutePath(record.path);
  std::string copyRel = conflictCopyPath(*_dbTask, record.path);
  std::string copyAbs = absolutePath(copyRel);
  if (renameBelow(_localPath, absPath, copyAbs) != 0) {
    printf("could not move the folder %s aside to %s (error %d); the download waits\n",
           absPath.c_str(), copyAbs.c_str(), errno);
    return false;
  }
  printf("kept the local folder %s as %s\n", absPath.c_str(), copyAbs.c_str());
  // What the records hold of it is the scan's (the folder is new here): the
  // next scan records it anew under its new name, and it goes up.
  _dbTask->getFilesByPath(_syncId, record.path, [&](const FileInfo& row) {
    if (row.fileId != -1 || row.type == TYPE_FILE) return;
    FileInfo moved = row;
    moved.path = copyRel;
    moved.fileName = lastName(copyRel);
    _dbTask->updateFileInfo(_syncId, moved);
  });
  _bNeedReparse = true;
  NotifyChannel::instance()->alert(conflictAlertText(absPath, copyAbs), "conflict", _syncId);
  return true;
}

bool StorageHandler::clearForDownload(const FileInfo& record, const std::string& incomingDigest) {
  // A folder the user made where the cloud file goes is a local change too.
  PathStatus st;
  if (statFile(absolutePath(record.path), &st) && isFolder(st)) return keepFolderInFileWay(record);
  return keepLocalChange(record, incomingDigest);
}

void StorageHandler::recordLocalRemoval(LocalDB& db, const FileInfo& record) {
  if (record.type != TYPE_FILE && record.fileId <= 0) removeCloudItemsBelow(db, record);
  if (record.type == TYPE_FILE || record.fileId <= 0 ||
      !db.hasContentToFetchBelow(_syncId, record.path)) {
    db.removeFile(_syncId, record);
    return;
  }
  std::string absPath = absolutePath(record.path);
  printf("%s was removed here while cloud content in it waits; it comes back with that content\n",
         absPath.c_str());
  keepContentToFetch(db, record);
  NotifyChannel::instance()->alert(keptToFetchAlertText(absPath), "conflict", _syncId);
  wakeIfImmediate();
}

void StorageHandler::cloudItemsBelow(LocalDB& db, const FileInfo& folder, std::vector<FileInfo>* out) {
  std::vector<FileInfo> children;
  db.listChildren(_syncId, folder.path, [&](const FileInfo& child) { children.push_back(child); });
  for (const FileInfo& child : children) {
    if (child.fileId <= 0) {
      if (child.type != TYPE_FILE) cloudItemsBelow(db, child, out);
    } else if (child.r_status == R_LIVE && child.l_status != L_LOCAL_DELETED &&
               (child.actions & ACT_DELETE)) {
      out->push_back(child);
    }
  }
}

void StorageHandler::removeCloudItemsBelow(LocalDB& db, const FileInfo& folder) {
  std::vector<FileInfo> inside;
  cloudItemsBelow(db, folder, &inside);
  for (const FileInfo& child : inside) {
    printf("%s reached the cloud in a folder that did not: removed there\n", child.path.c_str());
    db.removeFile(_syncId, child);
  }
}

void StorageHandler::removeGoneNewFolder(const FileInfo& folder) {
  std::vector<FileInfo> removals{folder};
  guardLocalRemovals(&removals, false);
  for (const FileInfo& record : removals) recordLocalRemoval(*_dbTask, record);
}

void StorageHandler::keepContentToFetch(LocalDB& db, const FileInfo& folder) {
  db.listChildren(_syncId, folder.path, [&](const FileInfo& child) {
    if (child.r_status != R_LIVE) return;
    switch (child.l_status) {
      case L_TO_DOWNLOAD:
      case L_REPLACE_PENDING:
      case L_NO_LOCAL_PARENT:
      case L_LOCAL_DELETED:
        return;  // the cloud's content to fetch, or a removal recorded already
      default:
        break;
    }
    if (child.type != TYPE_FILE && child.fileId > 0 && db.hasContentToFetchBelow(_syncId, child.path))
      keepContentToFetch(db, child);
    else if (child.actions & ACT_DELETE)
      db.removeFile(_syncId, child);
    // An item the user may not delete in the cloud stays recorded: it comes
    // back with the folder.
  });
  // The undownloaded-folder pass makes it again, with the marker.
  db.setStatusById(_syncId, folder.id, L_TO_DOWNLOAD);
}

void StorageHandler::readRemovalsToSend() {
  _removalsToSend.clear();
  _dbTask->listFolderRemovalsToSend(_syncId,
                                    [this](const FileInfo& r) { _removalsToSend.insert(r.fileId); });
}

void StorageHandler::withdrawRemovalAbove(const FileInfo& listed) {
  if (listed.r_status != R_LIVE) return;
  // listed.path is still the cloud's chain of ids.
  auto above = std::find_if(_removalsToSend.begin(), _removalsToSend.end(), [&](int64_t folderId) {
    return folderId != listed.fileId && listed.path.find(pathSegment(folderId)) != std::string::npos;
  });
  if (above == _removalsToSend.end()) return;
  int64_t folderId = *above;
  _removalsToSend.erase(above);
  FileInfo folder;
  if (!_dbTask->getFileByFileId(_syncId, folderId, &folder) ||
      !_dbTask->withdrawRemoval(_syncId, folderId))
    return;
  std::string absPath = absolutePath(folder.path);
  printf("%s was removed here while the cloud added %lld to it; the removal is withdrawn\n",
         absPath.c_str(), static_cast<long long>(listed.fileId));
  // Its rows went with the removal: a complete listing brings them back.
  itemsInNeed.insert(folderId);
  NotifyChannel::instance()->alert(removalWithdrawnAlertText(absPath), "conflict", _syncId);
}

}  // namespace tarvo
