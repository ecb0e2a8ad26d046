/*
 * Hashes a file between two status reads, the second made by the same comparison that later judges
 * a snapshot.
 */
#include "util/content_snapshot.h"

#include "util/fs.h"

namespace tarvo {

ContentSnapshot readContent(const std::string& absPath) {
  ContentSnapshot snap;
  PathStatus before;
  if (statPath(absPath, &before) != 0) return snap;
  snap.mTime = before.writeTime;
  snap.size = fileSize64(absPath, before);
  md5File(absPath, snap.digest);
  // Only the digest is cleared; size and time stay as they were before the read.
  if (!stillAs(absPath, snap)) snap.digest[0] = 0;
  return snap;
}

bool stillAs(const std::string& absPath, const ContentSnapshot& snapshot) {
  PathStatus st;
  return statPath(absPath, &st) == 0 && st.writeTime == snapshot.mTime &&
         fileSize64(absPath, st) == snapshot.size;
}

}  // namespace tarvo
