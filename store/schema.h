// The schema of a sync folder's database: tarvo_files and failed_files.
//
// The texts are run as written; an existing database created by an older
// version is brought up to date by adding the later columns at the end, so
// that a migrated table has the column order of a new one. The lookup
// indexes are added on every open, to new and older databases alike.
#pragma once

namespace tarvo {
namespace schema {

extern const char* const kCreateFiles;
extern const char* const kIndexPath;
extern const char* const kIndexFileId;
extern const char* const kIndexParentId;
extern const char* const kLookupIndexes[8];
extern const char* const kCreateFailedFiles;

}  // namespace schema
}  // namespace tarvo
