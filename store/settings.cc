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

}  // namespace tarvo
