#include "util/status_text.h"

#include <stdio.h>

#include "util/sync_status.h"

namespace tarvo {

namespace {

// The pieces of the text: Chinese first, English second.
struct Piece {
  const char* chinese;
  const char* english;
  const char* in(int32_t languageType) const { return languageType == 1 ? english : chinese; }
};

const Piece kScanning = {"正在扫描本地目录...... ", "Scanning the local folder....."};
const Piece kScannedFolders = {"个文件夹 ", " folders"};
const Piece kScannedFiles = {"个文件", " files"};
const Piece kSyncing = {"正在同步...... ", "Synchronizing....."};
const Piece kWaiting = {"等待同步...... ", "Waiting for sync....."};
const Piece kNewFolders = {"待新建目录:", "New folders:"};
const Piece kToDownload = {"待下载文件:", "Files to download:"};
const Piece kToUpload = {"待上传文件:", "Files to upload:"};
const Piece kFileCount = {"个    ", "  "};
const Piece kToRename = {"待重命名:", "To rename:"};
const Piece kToDelete = {"待删除:", "To delete:"};
const Piece kToConfirm = {"待确认删除:", "Deletions to confirm:"};
const Piece kSynchronized = {"已同步", "Synchronized"};
const char* const kGap = "  ";

std::string number(uint32_t n) { return std::to_string(n); }

}  // namespace

std::string sizeText(int64_t done, int64_t total) {
  if (done > total) done = total;
  const float kMiB = 1.0f / 1048576.0f;  // 2^-20, exact in single precision
  float doneM = static_cast<float>(done) * kMiB;
  float totalM = static_cast<float>(total) * kMiB;
  char text[80];
  snprintf(text, sizeof text, "%.1fM / %.1fM", doneM, totalM);
  return text;
}

std::string synchronizedText(int32_t lang) { return kSynchronized.in(lang); }

std::string statusText(const SyncStatus& s, int32_t lang, OfflineCause offline) {
  std::string text;
  if (offline == OfflineCause::kNone && s.bParsing()) {
    text = kScanning.in(lang);
    if (s.parsedFolders() != 0) text += number(s.parsedFolders()) + kScannedFolders.in(lang);
    if (s.parsedFiles() != 0) text += number(s.parsedFiles()) + kScannedFiles.in(lang);
    return text;
  }

  std::string counts;
  if (s.foldersToCreate() != 0) counts += kNewFolders.in(lang) + number(s.foldersToCreate()) + kGap;
  if (s.pendingDownloads() != 0) {
    counts += kToDownload.in(lang) + number(s.pendingDownloads()) + kFileCount.in(lang) +
              sizeText(s.downloaded(), s.downloadBytes()) + kGap;
  }
  if (s.pendingUploads() != 0) {
    counts += kToUpload.in(lang) + number(s.pendingUploads()) + kFileCount.in(lang) +
              sizeText(s.uploaded(), s.uploadBytes()) + kGap;
  }
  if (s.toRename() != 0) counts += kToRename.in(lang) + number(s.toRename()) + kGap;
  if (s.toDelete() != 0) counts += kToDelete.in(lang) + number(s.toDelete()) + kGap;
  if (s.heldDeletes() != 0) counts += kToConfirm.in(lang) + number(s.heldDeletes()) + kGap;

  if (offline != OfflineCause::kNone)
    return offlineText(offline, lang) + (counts.empty() ? std::string() : kGap + counts);
  // A reported change not counted yet is work the counts do not show.
  if (!s.bSyncing() && counts.empty() && !s.reportsWaiting()) return kSynchronized.in(lang);
  return (s.bSyncing() ? kSyncing : kWaiting).in(lang) + counts;
}

}  // namespace tarvo
