/*
 * Keeps one settings record for the whole process behind one mutex: readers leave with a copy,
 * writers replace or edit the record in place under the same lock. The parser of excluded
 * extensions works on its argument alone and takes no lock.
 */
#include "store/settings.h"

#include <mutex>

namespace tarvo {
namespace {

std::mutex& settingsMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: read until exit
  return *mutex;
}

Settings& settingsRecord() {
  static Settings* record = new Settings;
  return *record;
}

}  // namespace

Settings currentSettings() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return settingsRecord();
}

void storeSettings(const Settings& settings) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  settingsRecord() = settings;
}

void resetSettings() { storeSettings(Settings()); }

void updateSettings(const std::function<void(Settings* record)>& change) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  // The mutex is not recursive, so a call from here back into this group of functions would lock
  // it twice.
  change(&settingsRecord());
}

std::vector<std::string> parseExtRuledOut(const std::string& text) {
  std::vector<std::string> list = {"tmp", "swp", "lock"};
  std::string kept;
  for (char c : text)
    if (c != '\n' && c != '\t') kept += c;
  size_t start = 0;
  // With " a ;;b" the list gains "a" and "b"; after the last piece start is 7, past the size of 6,
  // and the loop ends.
  while (!kept.empty() && start <= kept.size()) {
    size_t end = kept.find(';', start);
    if (end == std::string::npos) end = kept.size();
    std::string piece = kept.substr(start, end - start);
    // Advanced before the skip below, or an empty piece would be found again forever.
    start = end + 1;
    if (piece.empty()) continue;
    size_t first = piece.find_first_not_of(' ');
    size_t last = piece.find_last_not_of(' ');
    // A piece of blanks only is kept as an empty entry.
    piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
    list.push_back(piece);
  }
  return list;
}

}  // namespace tarvo
