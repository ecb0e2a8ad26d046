// TarvoSync: the script class through which the host drives the engine.
//
// Every method runs on the host's script thread and returns before any long
// work is done: the native side only stores values, queues work or signals
// threads.
#pragma once

#include <nan.h>

namespace tarvo {

class SyncManager;

class TarvoSync : public Nan::ObjectWrap {
 public:
  // Registers the class on the module's exports under "TarvoSync".
  static void Init(v8::Local<v8::Object> exports);

 private:
  TarvoSync() = default;

  static NAN_METHOD(New);
  static NAN_METHOD(Initialize);
  static NAN_METHOD(StartSync);
  static NAN_METHOD(StopSync);
  static NAN_METHOD(AddASync);
  static NAN_METHOD(RemoveASync);
  static NAN_METHOD(StartASync);
  static NAN_METHOD(StopASync);
  static NAN_METHOD(ResumeASync);
  static NAN_METHOD(CreateAnItem);
  static NAN_METHOD(RemoveAnItem);
  static NAN_METHOD(RenameAnItem);
  static NAN_METHOD(Touch);
  static NAN_METHOD(NewVersion);
  static NAN_METHOD(SettingChanged);
  static NAN_METHOD(NotifyExplorer1);
  static NAN_METHOD(SetFileAttrReadOnly);
  static NAN_METHOD(FileIsLocked);
  // After the 17: the host's answer to deletions the guard holds.
  static NAN_METHOD(ConfirmDeletes);

  // The manager started by this object's initialize; not owned: it and the
  // threads it started live until the process ends.
  SyncManager* _manager = nullptr;

  // The manager of the object a method was called on, or nullptr (with a
  // line saying so) before initialize.
  static SyncManager* managerFor(Nan::NAN_METHOD_ARGS_TYPE info, const char* method);

  static Nan::Persistent<v8::Function> constructor;
};

}  // namespace tarvo
