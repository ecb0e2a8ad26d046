// The conflict rule: the engine replaces or removes a local file for the
// cloud's sake only when it is exactly what its record last synced. Anything
// else is the user's change; it is moved aside to a conflict copy beside the
// file (a new local item, uploaded like any other), the host is told once,
// and then the cloud change goes ahead.
//
// Every place that would overwrite, take over or remove a local file for the
// cloud's sake (the download's replace step, the pending-replace scan, the
// merge of a new or removed cloud item) asks here; the StorageHandler's
// conflict operations (defined in conflict.cc as well) carry the rule out on
// disk and in the database.
#pragma once

#include <stdint.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "store/file_info.h"

namespace tarvo {

// What a record says its local file was when it was last synced.
struct SyncedState {
  int64_t mTime = 0;   // last-write time in seconds
  int64_t size = -1;   // -1: not known (the record holds the cloud's size)
  std::string digest;  // MD5 of the synced content; empty: never synced here
};

// What the record last synced. A record whose local content still waits to
// go up (a new item, a new version, a refused upload) has nothing synced:
// whatever is on disk is a change.
SyncedState syncedStateOf(const FileInfo& record);

enum class LocalState {
  kMissing,   // nothing at the path
  kAsSynced,  // the content the record last synced: replacing it loses nothing
  kChanged,   // anything else, unreadable included: a change to keep
};

// The state of the file at absPath against `synced`. The MD5 is read only
// when size and time do not settle it. A content whose digest is sameAs (the
// content about to arrive) counts as synced as well: replacing it with itself
// loses nothing.
LocalState localStateOf(const std::string& absPath, const SyncedState& synced,
                        const std::string& sameAs = "");

// "<stem> (conflict copy YYYY-MM-DD HHMMSS)<ext>" for languageType 1, else
// "<stem> (冲突副本 YYYY-MM-DD HHMMSS)<ext>", at the local time `when`. A
// conflict suffix the name already ends with is replaced, not repeated.
// While taken(name) holds, a counter goes inside the parentheses
// ("... 103000 2)").
std::string conflictCopyName(const std::string& fileName, const struct tm& when, int languageType,
                             const std::function<bool(const std::string&)>& taken);

// The alert text for a local change kept as a copy, in the language of
// languageType; both paths are absolute local paths.
std::string conflictAlertText(const std::string& original, const std::string& copy);

// What taking a folder's local tree away would take with it, sorted by the
// rule above.
struct RemovalSort {
  struct Gone {
    std::string relPath;
    int64_t fileId;
  };
  std::vector<Gone> gone;          // exactly as synced; a folder stands for all below it
  std::vector<FileInfo> changed;   // synced files changed since
  std::vector<std::string> added;  // never synced here (new or pending), or unreadable
  // Hidden items (names starting with "."), never the cloud's: kept here,
  // never sent up.
  std::vector<std::string> hidden;
  // Nothing to keep: the folder may go whole.
  bool whole() const { return changed.empty() && added.empty() && hidden.empty(); }
};

// Sorts the tree below the folder at absPath, relPath in the records;
// recordAt(relPath, &record) finds the record of a path. The marker (named
// markerName), a download's temporary file, links and devices go with a
// folder that goes whole and stay in a kept one.
RemovalSort sortForRemoval(const std::string& absPath, const std::string& relPath,
                           const std::string& markerName,
                           const std::function<bool(const std::string&, FileInfo*)>& recordAt);

// The alert text for a folder removed here that comes back for the cloud
// content it was still waiting for; folder is an absolute local path.
std::string keptToFetchAlertText(const std::string& folder);

// The alert text for a folder removed here whose removal was taken back
// for cloud content that came to it meanwhile; folder is an absolute local
// path.
std::string removalWithdrawnAlertText(const std::string& folder);

// The alert text for the changes kept in a folder that left the sync
// folder (its view right withdrawn, or removed in the cloud where it may not
// be created again): they stay here, not synced. All paths are absolute
// local paths.
std::string keptChangesAlertText(const std::string& folder, const std::vector<std::string>& kept,
                                 bool withdrawn);

// The alert text for a folder removed in the cloud that stays here for the
// user's hidden items alone (absolute local paths).
std::string keptHiddenAlertText(const std::string& folder, const std::vector<std::string>& hidden);

// Whether the record is of a folder kept here for hidden items alone after
// the cloud removed it: no cloud item, nothing to send until new content
// comes into it.
inline bool keptForHiddenItems(const FileInfo& record) {
  return record.type != TYPE_FILE && record.fileId == -1 && record.l_status == L_NOT_PERMITTED;
}

}  // namespace tarvo
