// The module entry: what runs when the host loads addon.node.
#include <locale.h>
#include <nan.h>
#include <stdio.h>

#include "addon/tarvo_sync.h"
#include "util/console_output.h"

namespace {

NAN_MODULE_INIT(InitModule) {
  // Diagnostic lines come from many threads and must all arrive, whole and
  // in order, also when Node has made a collecting pipe non-blocking.
  tarvo::useWaitingConsole();
  const char* locale = setlocale(LC_ALL, "");
  printf("locName:%s\n", locale ? locale : "(null)");
  tarvo::TarvoSync::Init(target);
  tarvo::flushConsole();
}

}  // namespace

// Node's registration macro casts the init function to its three-argument
// type; the cast is Node's own and harmless.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
NODE_MODULE(addon, InitModule)
#pragma GCC diagnostic pop
