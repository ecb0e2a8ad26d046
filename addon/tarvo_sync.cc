#include "addon/tarvo_sync.h"

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "util/config.h"
#include "addon/sync_manager.h"
#include "engine/storage_handler.h"
#include "server/server_connection.h"
#include "util/console_output.h"
#include "store/file_info.h"
#include "util/debug_log.h"
#include "util/fs.h"
#include "util/ini_file.h"

namespace tarvo {

Nan::Persistent<v8::Function> TarvoSync::constructor;

namespace {

// One manager per process: the configuration values it reads are
// process-wide, so a second initialize would change them under running threads.
bool processInitialized = false;

const char* const kWrongArguments[] = {"0: Wrong arguments", "1: Wrong arguments",
                                       "2: Wrong arguments", "3: Wrong arguments",
                                       "4: Wrong arguments", "5: Wrong arguments",
                                       "6: Wrong arguments"};

enum class Want { String, Number, Boolean };

struct ArgCheck {
  int index;
  Want want;
  int message;  // index into kWrongArguments
};

// Runs the checks in order; throws the first failure's TypeError.
bool checkArgs(Nan::NAN_METHOD_ARGS_TYPE info, std::initializer_list<ArgCheck> checks) {
  for (const ArgCheck& check : checks) {
    v8::Local<v8::Value> value = info[check.index];
    bool ok = check.want == Want::String   ? value->IsString()
              : check.want == Want::Number ? value->IsNumber()
                                           : value->IsBoolean();
    if (!ok) {
      Nan::ThrowTypeError(kWrongArguments[check.message]);
      return false;
    }
  }
  return true;
}

std::string utf8(v8::Local<v8::Value> value) {
  Nan::Utf8String text(value);
  return *text ? std::string(*text, text.length()) : std::string();
}

int32_t int32Of(v8::Local<v8::Value> value) { return Nan::To<int32_t>(value).FromMaybe(0); }
int64_t int64Of(v8::Local<v8::Value> value) { return Nan::To<int64_t>(value).FromMaybe(0); }
bool truthOf(v8::Local<v8::Value> value) { return Nan::To<bool>(value).FromMaybe(false); }

void runScript(const char* source) {
  Nan::MaybeLocal<Nan::BoundScript> script = Nan::CompileScript(Nan::New(source).ToLocalChecked());
  if (script.IsEmpty()) return;
  Nan::RunScript(script.ToLocalChecked());
}

// Ids of excluded cloud items: a JSON array of decimal texts.
std::vector<int64_t> parseExcludedIds(const std::string& text) {
  std::vector<int64_t> ids;
  json_error_t error;
  json_t* array = json_loads(text.c_str(), JSON_DECODE_ANY, &error);
  if (json_is_array(array)) {
    size_t index;
    json_t* element;
    json_array_foreach(array, index, element) {
      if (json_is_string(element)) ids.push_back(strtoll(json_string_value(element), nullptr, 10));
      else printf("exludeIds: element %zu is not a text, skipped\n", index);
    }
  }
  json_decref(array);
  return ids;
}

}  // namespace

// A method as the script calls it: what the engine printed during the call
// is written out before the script goes on, so that the engine's lines stand
// before the ones the script prints next.
template <Nan::FunctionCallback method>
void flushedAfter(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  method(info);
  flushConsole();
}

void TarvoSync::Init(v8::Local<v8::Object> exports) {
  v8::Local<v8::FunctionTemplate> tpl = Nan::New<v8::FunctionTemplate>(New);
  tpl->SetClassName(Nan::New("TarvoSync").ToLocalChecked());
  tpl->InstanceTemplate()->SetInternalFieldCount(1);

  // SetPrototypeMethod binds each method with a receiver signature, so the
  // engine itself rejects a call on anything but a TarvoSync.
  Nan::SetPrototypeMethod(tpl, "initialize", flushedAfter<Initialize>);
  Nan::SetPrototypeMethod(tpl, "startSync", flushedAfter<StartSync>);
  Nan::SetPrototypeMethod(tpl, "stopSync", flushedAfter<StopSync>);
  Nan::SetPrototypeMethod(tpl, "addASync", flushedAfter<AddASync>);
  Nan::SetPrototypeMethod(tpl, "removeASync", flushedAfter<RemoveASync>);
  Nan::SetPrototypeMethod(tpl, "startASync", flushedAfter<StartASync>);
  Nan::SetPrototypeMethod(tpl, "stopASync", flushedAfter<StopASync>);
  Nan::SetPrototypeMethod(tpl, "resumeASync", flushedAfter<ResumeASync>);
  Nan::SetPrototypeMethod(tpl, "createAnItem", flushedAfter<CreateAnItem>);
  Nan::SetPrototypeMethod(tpl, "removeAnItem", flushedAfter<RemoveAnItem>);
  Nan::SetPrototypeMethod(tpl, "renameAnItem", flushedAfter<RenameAnItem>);
  Nan::SetPrototypeMethod(tpl, "touch", flushedAfter<Touch>);
  Nan::SetPrototypeMethod(tpl, "newVersion", flushedAfter<NewVersion>);
  Nan::SetPrototypeMethod(tpl, "settingChanged", flushedAfter<SettingChanged>);
  Nan::SetPrototypeMethod(tpl, "notifyExplorer1", flushedAfter<NotifyExplorer1>);
  Nan::SetPrototypeMethod(tpl, "setFileAttrReadOnly", flushedAfter<SetFileAttrReadOnly>);
  Nan::SetPrototypeMethod(tpl, "fileIsLocked", flushedAfter<FileIsLocked>);
  Nan::SetPrototypeMethod(tpl, "confirmDeletes", flushedAfter<ConfirmDeletes>);

  v8::Local<v8::Function> function = Nan::GetFunction(tpl).ToLocalChecked();
  constructor.Reset(function);
  Nan::Set(exports, Nan::New("TarvoSync").ToLocalChecked(), function);
}

NAN_METHOD(TarvoSync::New) {
  if (!info.IsConstructCall()) return;  // a plain call does nothing
  TarvoSync* object = new TarvoSync();
  object->Wrap(info.This());  // weak: collection deletes the wrapper only
  info.GetReturnValue().Set(info.This());
}

SyncManager* TarvoSync::managerFor(Nan::NAN_METHOD_ARGS_TYPE info, const char* method) {
  TarvoSync* self = Nan::ObjectWrap::Unwrap<TarvoSync>(info.Holder());
  if (!self->_manager) printf("TarvoSync.%s: not initialized, call ignored\n", method);
  return self->_manager;
}

NAN_METHOD(TarvoSync::Initialize) {
  if (!checkArgs(info, {{0, Want::String, 0}, {1, Want::String, 1}, {2, Want::String, 2},
                        {3, Want::String, 3}, {4, Want::String, 4}, {5, Want::String, 5},
                        {7, Want::Boolean, 6}}))
    return;
  if (processInitialized) {
    printf("TarvoSync.initialize: already initialized, call ignored\n");
    return;
  }
  processInitialized = true;

  config::account = strtoull(utf8(info[0]).c_str(), nullptr, 10);
  config::sessionId = utf8(info[1]);
  config::dataDir = utf8(info[2]);
  config::hiddenFileName = utf8(info[3]);
  config::webHost = utf8(info[4]);
  config::connectorHost = utf8(info[5]);
  config::uiPort = int32Of(info[8]);
  config::enterpriseId = int32Of(info[9]);
  config::bSecureTransfer = truthOf(info[10]);
  config::bWholeFile = truthOf(info[11]);

  printf("99999999999999999999999999999999999\n%d,%d\n999999999999999999999999999999999999999999\n",
         config::bSecureTransfer ? 1 : 0, config::bWholeFile ? 1 : 0);
  if (config::bWholeFile) config::uploadBlockSize = ~uint64_t{0};

  std::string language;
  if (readLanguage(joinPath(config::dataDir, "SystemSetting.ini"), &language) == 0) {
    printf("language type:%s\n", language.c_str());
    if (language == "en") config::languageType = 1;
  }
  printf("LANGUAGE-TYPE:%d\n", config::languageType);

  debugLog = new DebugLog();  // never deleted: used until the process ends

  // Index 12 is not part of the host's interface: the tests use it to shorten
  // long periods such as the watchdog's.
  ManagerTimings timings;
  if (info[12]->IsObject()) {
    v8::Local<v8::Object> options = info[12].As<v8::Object>();
    v8::Local<v8::Value> period =
        Nan::Get(options, Nan::New("watchdogPeriodMs").ToLocalChecked()).ToLocalChecked();
    if (period->IsNumber()) timings.watchdogPeriodMs = int64Of(period);
  }
  TarvoSync* self = Nan::ObjectWrap::Unwrap<TarvoSync>(info.Holder());
  self->_manager = new SyncManager(timings);  // lives until the process ends
  self->_manager->initialize();
}

NAN_METHOD(TarvoSync::StartSync) {
  if (SyncManager* manager = managerFor(info, "startSync")) manager->startSync();
}

NAN_METHOD(TarvoSync::StopSync) {
  if (SyncManager* manager = managerFor(info, "stopSync")) manager->stopSync();
}

NAN_METHOD(TarvoSync::AddASync) {
  if (!checkArgs(info, {{0, Want::Number, 0}, {1, Want::Boolean, 1}, {2, Want::String, 2},
                        {3, Want::String, 3}, {4, Want::String, 4}, {5, Want::Number, 5},
                        {6, Want::Number, 6}}))
    return;
  int32_t syncId = int32Of(info[0]);
  bool local2Remote = info[1]->BooleanValue(info.GetIsolate());
  std::string recordText = utf8(info[2]);
  printf("strInfo:%s\n", recordText.c_str());
  FileInfo record = fileInfoFromJsonText(recordText);
  printf("actions:%d\n", record.actions);
  std::string localPath = utf8(info[3]);
  std::vector<int64_t> excluded = parseExcludedIds(utf8(info[4]));
  int64_t createTime = int64Of(info[5]);
  int32_t syncType = int32Of(info[6]);
  printf("syncId:%d\nlocal2Remote:%d\nlocalPath:%s\n", syncId, local2Remote ? 1 : 0,
         localPath.c_str());
  // The optional callback (index 7) is accepted and never called.
  if (SyncManager* manager = managerFor(info, "addASync"))
    manager->addASync(syncId, syncType, local2Remote, record, localPath, excluded, createTime);
}

NAN_METHOD(TarvoSync::RemoveASync) {
  if (!checkArgs(info, {{0, Want::Number, 0}})) return;
  if (SyncManager* manager = managerFor(info, "removeASync")) manager->removeASync(int32Of(info[0]));
}

NAN_METHOD(TarvoSync::StartASync) {
  if (!checkArgs(info, {{0, Want::Number, 0}})) return;
  if (SyncManager* manager = managerFor(info, "startASync")) manager->startASync(int32Of(info[0]));
}

NAN_METHOD(TarvoSync::StopASync) {
  if (!checkArgs(info, {{0, Want::Number, 0}})) return;
  if (SyncManager* manager = managerFor(info, "stopASync")) manager->stopASync(int32Of(info[0]));
}

NAN_METHOD(TarvoSync::ResumeASync) {
  if (!checkArgs(info, {{0, Want::Number, 0}})) return;
  if (SyncManager* manager = managerFor(info, "resumeASync")) manager->resumeASync(int32Of(info[0]));
}

NAN_METHOD(TarvoSync::CreateAnItem) {
  if (!checkArgs(info, {{0, Want::String, 0}})) return;
  SyncManager* manager = managerFor(info, "createAnItem");
  if (!manager) return;
  std::string path = utf8(info[0]);
  manager->dispatchToHandler(
      path, [&path](StorageHandler& handler) { handler.createAnItem(path); }, "createAnItem");
}

NAN_METHOD(TarvoSync::RemoveAnItem) {
  if (!checkArgs(info, {{0, Want::String, 0}})) return;
  SyncManager* manager = managerFor(info, "removeAnItem");
  if (!manager) return;
  std::string path = utf8(info[0]);
  manager->dispatchToHandler(
      path, [&path](StorageHandler& handler) { handler.removeAnItem(path); }, "removeAnItem");
}

NAN_METHOD(TarvoSync::RenameAnItem) {
  if (!checkArgs(info, {{0, Want::String, 0}, {1, Want::String, 1}})) return;
  SyncManager* manager = managerFor(info, "renameAnItem");
  if (!manager) return;
  manager->dispatchRename(utf8(info[0]), utf8(info[1]));
}

NAN_METHOD(TarvoSync::NewVersion) {
  if (!checkArgs(info, {{0, Want::String, 0}})) return;
  SyncManager* manager = managerFor(info, "newVersion");
  if (!manager) return;
  std::string path = utf8(info[0]);
  manager->dispatchToHandler(
      path, [&path](StorageHandler& handler) { handler.newVersion(path); }, "newVersion");
}

NAN_METHOD(TarvoSync::Touch) {
  int32_t networkingStat = int32Of(info[0]);
  if (networkingStat == 1 && !bAuthenticated.load()) {
    printf("pomelo outside is connected, but inside is not...\n");
    return;
  }
  if (SyncManager* manager = managerFor(info, "touch")) manager->touch(networkingStat);
}

NAN_METHOD(TarvoSync::SettingChanged) {
  runScript("console.log('====setting Changed=====')");
  if (SyncManager* manager = managerFor(info, "settingChanged")) manager->settingChanged();
}

NAN_METHOD(TarvoSync::NotifyExplorer1) {
  runScript("console.log('HELLO FROM CPP MODULE')");
  if (!checkArgs(info, {{0, Want::String, 0}, {1, Want::Number, 1}, {2, Want::String, 2}})) return;
  notifyExplorer_1(utf8(info[0]), int32Of(info[1]), strtoll(utf8(info[2]).c_str(), nullptr, 10));
}

NAN_METHOD(TarvoSync::SetFileAttrReadOnly) {
  runScript("console.log('HELLO FROM CPP MODULE')");
  if (!checkArgs(info, {{0, Want::String, 0}, {1, Want::Number, 1}})) return;
  setReadOnly(utf8(info[0]), int32Of(info[1]) != 0);
}

NAN_METHOD(TarvoSync::FileIsLocked) {
  runScript("console.log('HELLO FROM CPP MODULE')");
  if (!checkArgs(info, {{0, Want::String, 0}})) return;
  info.GetReturnValue().Set(Nan::New<v8::Integer>(isFileLocked(utf8(info[0])) ? 1 : 0));
}

NAN_METHOD(TarvoSync::ConfirmDeletes) {
  if (!checkArgs(info, {{0, Want::Number, 0}, {1, Want::Boolean, 1}})) return;
  SyncManager* manager = managerFor(info, "confirmDeletes");
  if (manager) manager->confirmDeletes(int32Of(info[0]), info[1]->BooleanValue(info.GetIsolate()));
}

}  // namespace tarvo
