// Name lookup for the connection, off libuv's shared thread pool.
//
// Inside the host process the pool belongs to Node, which tears it down when
// the process exits; a lookup of ours still queued there then aborts the
// process. Each lookup here runs getaddrinfo on a short-lived thread of its
// own and reports back to the loop through an async handle.
#pragma once

#include <uv.h>

#include <functional>
#include <memory>
#include <string>

#include "util/name_lookup.h"

namespace tarvo {
namespace pomelo {

class HostLookup {
 public:
  // status 0 and the result (owned by the callee, free with freeaddrinfo),
  // or a non-zero status and nullptr. Called on the loop's thread.
  using Done = std::function<void(int status, struct addrinfo* result)>;

  // Starts the lookup; `done` runs on the loop's thread unless cancel()
  // comes first. REQUIRES: called on the loop's thread.
  HostLookup(uv_loop_t* loop, const std::string& host, const std::string& service, Done done);
  // Cancels: `done` is not called, the lookup's result is dropped.
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  bool started() const { return _started; }

 private:
  struct Shared;                   // shared with the lookup thread
  std::shared_ptr<Shared> _shared;
  bool _started = false;
};

}  // namespace pomelo
}  // namespace tarvo
