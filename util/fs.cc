// The portable part of the file-system layer.
#include "util/fs.h"

#include <curl/curl.h>
#include <errno.h>
#include <jansson.h>
#include <openssl/evp.h>

#include "util/config.h"
#include "util/fs_shell.h"

namespace tarvo {

std::string joinPath(const std::string& folder, const std::string& name) {
  // Windows takes '/' as a separator as well.
  if (!folder.empty() && (folder.back() == kPathSep || folder.back() == '/')) return folder + name;
  return folder + kPathSep + name;
}

std::string parentPath(const std::string& path) {
  // The separator itself is dropped: with '/', "/a/b" gives "/a", and "/a" gives an empty text.
  size_t pos = path.rfind(kPathSep);
  return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string parentPathSlash(const std::string& path) {
  // "a/b" gives "a", and "a" gives "a" again, so a loop climbing upwards must stop once the text
  // no longer changes.
  size_t pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(0, pos);
}

static std::string replaceChar(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

// Where kPathSep is '/', both directions return the text unchanged.
std::string toBackslashes(const std::string& path) { return replaceChar(path, '/', kPathSep); }
std::string toSlashes(const std::string& path) { return replaceChar(path, kPathSep, '/'); }

std::string escapeLike(const std::string& text) {
  // The LIKE patterns are built in a fixed buffer of this size; keeping the
  // bound means an over-long path can never produce a pattern that matches
  // more than the path itself (escapes are never split).
  const size_t kLimit = 65535;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // An escape and its character are counted together: at 65,534 bytes a '_' would need two more,
    // so the loop ends rather than leave a lone '|'.
    size_t need = (c == '_' || c == '%') ? 2 : 1;
    if (out.size() + need > kLimit) break;
    if (need == 2) out += '|';
    out += c;
  }
  return out;
}

void md5File(const std::string& path, char out[33]) {
  // Cleared first so that every early way out leaves an empty text.
  out[0] = 0;
  FILE* f = openFile(path, "rb");
  if (!f) return;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  unsigned char block[64 * 1024];
  size_t n;
  while (ok && (n = fread(block, 1, sizeof block, f)) > 0) ok = EVP_DigestUpdate(ctx, block, n) == 1;
  // fread returns 0 at the end and on an error alike; ferror tells them apart, so a partly read
  // file yields no digest.
  ok = ok && !ferror(f);
  unsigned char digest[16];
  unsigned int len = 0;
  if (ok && EVP_DigestFinal_ex(ctx, digest, &len) == 1 && len == 16) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
      out[2 * i] = kHex[digest[i] >> 4];
      out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[32] = 0;
  }
  EVP_MD_CTX_free(ctx);
  fclose(f);
}

bool isMissingError(int error) { return error == ENOENT || error == ENOTDIR; }

bool isPassingWriteFailure(int error) {
  switch (error) {
    case EACCES: case EPERM: case EROFS:         // no right, a read-only disk
    case ENOSPC:                                 // a full disk
#ifdef EDQUOT
    case EDQUOT:                                 // a quota (Windows says ENOSPC)
#endif
    case EEXIST: case EISDIR: case ENOTEMPTY:    // something else at the path
    case ENOENT: case ENOTDIR:                   // a folder on the way gone or moved
    case EBUSY: case ETXTBSY:                    // held open
    case ENAMETOOLONG: case EMLINK:
      return true;
    default:
      return false;
  }
}

void notifyShell(const std::string& path, bool isFolder) {
  printf("notifyShell:%s, %d\n", path.c_str(), isFolder ? 0x1000 : 0x2000);
  shellChanged(path, isFolder ? 0x1000 : 0x2000);
}

void notifyExplorer_1(const std::string& path, int event, long long id) {
  printf("notifyExplorer_1:%s, %d, %lld\n", path.c_str(), event, id);
  // An empty path never reaches the decoding below; event and id are then only printed.
  if (path.empty()) {
    printf("notifyExplorer_1: refresh all folder windows\n");
    shellRefreshAll();
    return;
  }
  int length = 0;
  // The path is taken as percent-encoded: "a%20b" becomes "a b". The returned length is used for
  // the copy, so a decoded zero byte does not end it early.
  char* decoded = curl_easy_unescape(nullptr, path.c_str(), static_cast<int>(path.size()), &length);
  if (!decoded) return;
  std::string local(decoded, length);
  curl_free(decoded);
  printf("notifyShell:%s, %d\n", local.c_str(), event);
  shellChanged(local, event);
}

json_t* readJsonFile(const std::string& path) {
  FILE* f = openFile(path, "r");
  if (!f) return nullptr;
  // An object whose closing brace lies past byte 1,023 is cut off and fails to parse.
  char buffer[1024];
  size_t n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  json_error_t error;
  // The flag admits bare values such as 7, so a caller must check that it got an object.
  return json_loadb(buffer, n, JSON_DECODE_ANY, &error);
}

bool readHiddenFile(const std::string& folder, HiddenFile* out) {
  json_t* root = readJsonFile(joinPath(folder, config::hiddenFileName));
  if (!root) return false;
  const char* id = nullptr;
  const char* rootId = nullptr;
  const char* uSyncId = nullptr;
  json_error_t error;
  // All three values must be JSON strings, numbers written as "12"; a bare 12 or an absent key
  // fails and leaves *out untouched.
  bool ok = json_unpack_ex(root, &error, 0, "{s:s,s:s, s:s}", "id", &id, "root", &rootId,
                           "uSyncId", &uSyncId) == 0;
  if (ok) {
    out->id = strtoll(id, nullptr, 10);
    out->root = strtoll(rootId, nullptr, 10);
    out->uSyncId = uSyncId;
  }
  // The unpacked pointers borrow from root, so it is released only after their values have been
  // copied.
  json_decref(root);
  return ok;
}

}  // namespace tarvo
