// Polling the cloud for changes: the modify-time check, the change listing
// page by page, and the complete listings of the folders in itemsInNeed.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <jansson.h>

#include "util/config.h"
#include "engine/storage_handler.h"
#include "server/routes.h"
#include "server/server_proxy.h"
#include "util/fatal.h"
#include "util/milliseconds.h"
#include "util/notify_channel.h"
#include "util/thread_pool.h"

namespace tarvo {

namespace {

constexpr size_t kPageSize = 1000;
// The lastPath of a listing's first page.
const char kFirstPage[] = "/0/";
// Listings in a row that may bring an item whose parent is not known before
// the host is told it is not synchronized.
constexpr int kListingsBeforeGivingUp = 3;

// After this long the stored sequence is listed from again once.
constexpr int64_t kFullFetchAge = 1780;  // seconds

const char* fetchingText() {
  return config::userText("正在与服务器同步文件信息...", "Fetching updates from the cloud...");
}

}  // namespace

bool StorageHandler::pollingPass() {
  bool answered = runRound(-1) == 1;
  if (_bQuit) return false;
  printf("1:%zu||||||||||=================================================================================\n",
         itemsInNeed.size());
  // Ids the merge adds after the current one are walked too; an emptied set
  // ends the walk.
  auto next = itemsInNeed.begin();
  while (next != itemsInNeed.end()) {
    int64_t id = *next;
    runRound(id);
    if (_bQuit) return false;
    next = itemsInNeed.upper_bound(id);
  }
  itemsInNeed.clear();
  printf("2:%d||||||||||=================================================================================\n",
         _bNeedReparse ? 1 : 0);
  return answered;
}

int32_t StorageHandler::runRound(int64_t folderId) {
  // Written by the round's completion under _remoteLock, read after it.
  auto code = std::make_shared<int32_t>(0);
  {
    std::lock_guard<std::mutex> lock(_remoteLock);
    _bWaitingRemote = true;
  }
  _roundCode = -1;
  pollFolder(folderId, [this, code](int32_t done) {
    std::lock_guard<std::mutex> lock(_remoteLock);
    *code = done;
    _bWaitingRemote = false;
    _remoteCond.notify_all();
  });
  // Until the round completed: the merge uses _dbTask meanwhile.
  std::unique_lock<std::mutex> lock(_remoteLock);
  _remoteCond.wait(lock, [this] { return !_bWaitingRemote || _bQuit; });
  return _bWaitingRemote ? 0 : *code;
}

void StorageHandler::pollFolder(int64_t folderId, RoundDone done) {
  if (_syncType == 1 || _syncType == 3) {
    done(0);
    return;
  }
  if (time(nullptr) - _lastFullFetch > kFullFetchAge) _sequence = -1;
  if (folderId != -1 || _sequence < 0) {
    getAllTouchedItemsByFolder(folderId, kFirstPage, std::move(done));
    return;
  }
  printf("****************netDrive.fileExHandler.getRedisFileModifyTime*******************\n");
  std::string root = std::to_string(_rootInfo.fileId);
  json_t* body = json_pack("{s:[s]}", "fileIds", root.c_str());
  std::shared_ptr<RemoteGuard> guard = _remoteGuard;
  _server->request(kRouteGetRedisFileModifyTime, body,
                   [guard, folderId, done](json_t* reply) {
                     withLiveHandler(guard, [&](StorageHandler* h) {
                       h->onModifyTimeReply(reply, folderId, done);
                     });
                   });
  json_decref(body);
}

void StorageHandler::onModifyTimeReply(json_t* reply, int64_t folderId, RoundDone done) {
  printf("I AM HERE...\n");
  if (_bQuit || !reply) {
    done(0);
    return;
  }
  json_t* code = json_object_get(reply, "resultCode");
  int resultCode = json_is_integer(code) ? static_cast<int>(json_integer_value(code)) : 0;
  if (resultCode != 0) {
    printf("resultCode:%d...\n", resultCode);
    if (resultCode == 1) fatalExit(99, "无法获取同步信息，同步进程将会退出。\n");
  }
  json_t* mtimes = json_object_get(reply, "mtimes");
  if (!json_is_array(mtimes)) {
    done(0);
    return;
  }
  printf("-------------arraySize:%zu-------------\n", json_array_size(mtimes));
  json_t* first = json_array_get(mtimes, 0);
  if (json_is_string(first)) {
    const char* text = json_string_value(first);
    printf("strMTime:%s\n", text);
    int64_t changed = millisecondsOf(strtoll(text, nullptr, 10));
    if (changed > _sequence) {
      notifyFetching();
      getAllTouchedItemsByFolder(folderId, kFirstPage, std::move(done));
      return;
    }
  }
  printf("%lld:THERE no UPDATE ON the server\n", static_cast<long long>(_sequence));
  done(1);
}

// Items waiting for a parent, or for their path to be freed, come again with
// the next listings; after kListingsBeforeGivingUp of them, or at once for a
// name that can never be local, the host is told, once per item.
void StorageHandler::noteUnplaced(const FileInfo& listed, Placement placement) {
  if (listed.r_status == R_REMOVED || listed.r_status == R_PURGED) {
    // Gone from the cloud: nothing is left to synchronize.
    _notSyncedIds.erase(listed.fileId);
    _unplacedListings.erase(listed.fileId);
    return;
  }
  switch (placement) {
    case Placement::kParentUnknown:
    case Placement::kPathHeld:
      if (_notSyncedIds.count(listed.fileId)) return;  // told already, not waited for
      if (++_unplacedListings[listed.fileId] < kListingsBeforeGivingUp) {
        _holdSequence = true;
        return;
      }
      reportNotSynced(listed);
      return;
    case Placement::kNameRefused:
      reportNotSynced(listed);
      return;
    case Placement::kPlaced:
      // Placed after all (renamed in the cloud, its parent came): a later
      // refusal is told again.
      _notSyncedIds.erase(listed.fileId);
      _unplacedListings.erase(listed.fileId);
      return;
    default:
      _unplacedListings.erase(listed.fileId);
      return;
  }
}

void StorageHandler::reportNotSynced(const FileInfo& listed) {
  _unplacedListings.erase(listed.fileId);
  if (!_notSyncedIds.insert(listed.fileId).second) return;
  std::string name = listed.fileName;
  for (char& c : name)
    if (c == '\0') c = '?';
  printf("%lld (%s) is not synchronized\n", static_cast<long long>(listed.fileId), name.c_str());
  NotifyChannel::instance()->alert(
      config::languageType == 1 ? "\"" + name + "\" in the cloud can not be synchronized to this computer."
                                : "云端的\"" + name + "\"无法同步到本机。",
      "notSynced", _syncId);
}

void StorageHandler::notifyFetching() { _manager->notifyText(_syncId, fetchingText()); }

void StorageHandler::getAllTouchedItemsByFolder(int64_t folderId, const std::string& lastPath,
                                                RoundDone done) {
  if (_bQuit) {
    done(0);
    return;
  }
  if (folderId == -1 && lastPath == kFirstPage) _holdSequence = false;
  if (_sequence == -1) _sequence = _manager->mainDb().getLastSyncTime(_syncId);
  std::string sequence = folderId == -1 ? std::to_string(_sequence) : "-1";
  std::string folder = std::to_string(folderId == -1 ? _rootInfo.fileId : folderId);
  json_t* exIds = json_array();
  for (int64_t id : _excludeIds) json_array_append_new(exIds, json_string(std::to_string(id).c_str()));
  json_t* body = json_pack("{s:s,s:s,s:o,s:s}", "sequence", sequence.c_str(), "folderId",
                           folder.c_str(), "exIds", exIds, "lastPath", lastPath.c_str());
  printf("****************netDrive.fileHandler.getAllTouchedItemsByFolder*******************\n");
  std::shared_ptr<RemoteGuard> guard = _remoteGuard;
  _server->request(kRouteGetAllTouchedItemsByFolder, body,
                   [guard, folderId, done](json_t* reply) {
                     withLiveHandler(guard, [&](StorageHandler* h) {
                       h->onListingReply(reply, folderId, done);
                     });
                   });
  json_decref(body);
}

void StorageHandler::alertRootGone(int resultCode) {
  const std::string& name = _rootInfo.fileName;
  std::string text;
  if (resultCode == 12) {
    text = config::languageType == 1
               ? "Your sync-folder '" + name +
                     "' has been recalled by the owner,and you are not allowed to synchronize "
                     "this folder any more.Please contact the owner."
               : "您的同步文件夹 '" + name + "' 其权限已被拥有者收回，请联系文件夹的拥有者。";
  } else {
    text = config::languageType == 1
               ? "Your sync-folder '" + name + "' has been deleted on the cloud."
               : "您的同步文件夹 '" + name + "' 已经在远程被删除。";
  }
  NotifyChannel::instance()->alert(text, "delete", _syncId);
}

void StorageHandler::noteRootActions(int32_t rootActions) {
  printf("Root-Action=======================%d\n", rootActions);
  if (rootActions == _rootInfo.actions) return;
  printf("1:RootAction changed, we need to refresh something\n");
  int32_t before = _rootInfo.actions;
  _rootInfo.actions = rootActions;
  _manager->mainDb().updateSyncFolder(_syncId, _rootInfo.fileId, _rootInfo, false);
  if (_sequence <= 0) return;
  printf("2:RootAction changed, we need to refresh something\n");
  itemsInNeed.insert(_rootInfo.fileId);
  const int32_t writeRights = ACT_MKDIR | ACT_UPLOAD | ACT_DELETE;
  if ((rootActions & writeRights & ~before) != 0) {
    printf("WE NEED TO re-PARSE THE SYNC-FOLDER");
    _bNeedReparse = true;
  }
}

void StorageHandler::onListingReply(json_t* reply, int64_t folderId, RoundDone done) {
  printf("I AM HERE...\n");
  if (_bQuit || !reply) {
    done(0);
    return;
  }
  int resultCode = 0;
  const char* sequence = nullptr;
  int rootActions = -1;
  int interval = -1;
  json_unpack(reply, "{s:i,s:s,s:i,s?i}", "resultCode", &resultCode, "sequence", &sequence,
              "rootActions", &rootActions, "interval", &interval);
  // Unpacking stops at the first missing key; read what came before it.
  json_t* codeValue = json_object_get(reply, "resultCode");
  if (json_is_integer(codeValue)) resultCode = static_cast<int>(json_integer_value(codeValue));
  _roundCode = resultCode;
  json_t* intervalValue = json_object_get(reply, "interval");
  if (json_is_integer(intervalValue) && json_is_string(json_object_get(reply, "sequence")) &&
      json_is_integer(json_object_get(reply, "rootActions")))
    _serverInterval = static_cast<int>(json_integer_value(intervalValue));
  if (resultCode != 0) {
    printf("resultCode:%d...\n", resultCode);
    if (resultCode == 1) fatalExit(98, "无法获取同步信息，同步进程将会退出。\n");
    if (folderId == -1 && (resultCode == 12 || resultCode == 404)) alertRootGone(resultCode);
    done(0);
    return;
  }
  if (folderId == -1 && rootActions != -1) noteRootActions(rootActions);

  json_t* fileArr = json_object_get(reply, "fileArr");
  if (!json_is_array(fileArr)) {
    done(0);
    return;
  }
  size_t count = json_array_size(fileArr);
  printf("-------------arraySize:%zu-------------\n", count);
  if (count > 0) notifyFetching();
  std::vector<FileInfo> items;
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) items.push_back(fileInfoFromJson(json_array_get(fileArr, i)));
  std::string lastPath = count > 0 ? items.back().path : "ERROR";
  std::string newSequence = sequence ? sequence : "";

  _dbTask->beginT();
  readRemovalsToSend();
  _pathsNotInCloud = _dbTask->hasPathsNotInCloud(_syncId);
  std::vector<FileInfo> waiting;
  for (FileInfo& item : items) {
    if (_bQuit) {
      // Committed before the task thread is woken: it may close _dbTask next.
      (void)_dbTask->endT();  // the page is listed again either way
      done(0);
      return;
    }
    Placement placement = applyRemoteItem(item, folderId != -1);
    if (placement == Placement::kParentUnknown || placement == Placement::kPathHeld)
      waiting.push_back(item);
    else noteUnplaced(item, placement);
  }
  // A parent listed further down the page is known now, a path held is free.
  for (const FileInfo& item : waiting) noteUnplaced(item, applyRemoteItem(item, folderId != -1));
  if (_dbTask->endT() != 0) {
    // The sequence stays where it was: the listing brings the page again.
    printf("the listed page of %zu items is not recorded (the database refused it): listed again\n",
           count);
    done(0);
    return;
  }
  printf("endT succeed...\n");
  printf("-------------over----------------\n");

  if (count == kPageSize) {
    std::shared_ptr<RemoteGuard> guard = _remoteGuard;
    _manager->workerPool().enqueue([guard, folderId, lastPath, done] {
      withLiveHandler(guard, [&](StorageHandler* h) {
        h->getAllTouchedItemsByFolder(folderId, lastPath, done);
      });
    });
    return;
  }
  if (folderId == -1 && sequence && _holdSequence) {
    printf("listed items wait for their parents: the next listing starts from %lld again\n",
           static_cast<long long>(_sequence));
  } else if (folderId == -1 && sequence) {
    _sequence = strtoll(newSequence.c_str(), nullptr, 10);
    _lastFullFetch = time(nullptr);
    LocalDB& mainDb = _manager->mainDb();
    mainDb.setLastSyncTime(_syncId, _sequence);
    if (_firstSyncTime == -1) {
      _firstSyncTime = _sequence;
      mainDb.setFirstSyncTime(_syncId, _firstSyncTime);
    }
    _lastParseTime = time(nullptr);
    mainDb.setLastParseTime(_syncId, _lastParseTime);
  }
  done(1);
}

}  // namespace tarvo
