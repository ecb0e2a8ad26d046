// Reading a tarvo_files row into a FileInfo.
#pragma once

#include "store/file_info.h"

typedef struct sqlite3_stmt sqlite3_stmt;

namespace tarvo {

// A "select *" row of a cached statement: columns 0 to 22 in table order.
// Null integers give 0, null texts an empty text, a null digest stays empty.
void readRowByPosition(sqlite3_stmt* row, FileInfo* out);

// A row of a direct statement: each column's name picks the field and its
// decimal text is read. Nulls and unknown columns (syncId included) leave the
// field as it is.
void readRowByName(sqlite3_stmt* row, FileInfo* out);

}  // namespace tarvo
