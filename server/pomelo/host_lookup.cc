#include "server/pomelo/host_lookup.h"

#include <string.h>

#include <mutex>
#include <thread>

namespace tarvo {
namespace pomelo {

// The lookup thread and the loop meet here. `async` is cleared (under the
// mutex) by the loop side before it closes the handle, so the thread never
// signals a closed handle; the handle itself is freed by its close callback.
struct HostLookup::Shared {
  std::mutex mutex;
  uv_async_t* async = nullptr;  // null once cancelled
  int status = 0;
  struct addrinfo* result = nullptr;
  bool finished = false;
  Done done;
};

HostLookup::HostLookup(uv_loop_t* loop, const std::string& host, const std::string& service,
                       Done done)
    : _shared(std::make_shared<Shared>()) {
  _shared->done = std::move(done);
  auto* async = new uv_async_t;
  // The handle keeps its own reference: it must outlive a cancel until closed.
  async->data = new std::shared_ptr<Shared>(_shared);
  int rc = uv_async_init(loop, async, [](uv_async_t* handle) {
    auto shared = *static_cast<std::shared_ptr<Shared>*>(handle->data);
    Done done;
    int status;
    struct addrinfo* result;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (!shared->async || !shared->finished) return;
      shared->async = nullptr;
      done = std::move(shared->done);
      status = shared->status;
      result = shared->result;
      shared->result = nullptr;
    }
    uv_close(reinterpret_cast<uv_handle_t*>(handle), [](uv_handle_t* h) {
      delete static_cast<std::shared_ptr<Shared>*>(h->data);
      delete reinterpret_cast<uv_async_t*>(h);
    });
    done(status, result);
  });
  if (rc != 0) {
    delete static_cast<std::shared_ptr<Shared>*>(async->data);
    delete async;
    return;
  }
  _shared->async = async;
  std::shared_ptr<Shared> shared = _shared;
  try {
    std::thread([shared, host, service] {
      struct addrinfo hints;
      memset(&hints, 0, sizeof(hints));
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_ADDRCONFIG;
      struct addrinfo* result = nullptr;
      int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->status = status;
      shared->result = status == 0 ? result : nullptr;
      shared->finished = true;
      if (shared->async) {
        uv_async_send(shared->async);
      } else if (shared->result) {
        freeaddrinfo(shared->result);
        shared->result = nullptr;
      }
    }).detach();
  } catch (...) {
    // No thread could be made: report the lookup as failed at once.
    std::lock_guard<std::mutex> lock(_shared->mutex);
    _shared->status = EAI_SYSTEM;
    _shared->finished = true;
    uv_async_send(async);
  }
  _started = true;
}

HostLookup::~HostLookup() {
  uv_async_t* async;
  {
    std::lock_guard<std::mutex> lock(_shared->mutex);
    async = _shared->async;
    _shared->async = nullptr;
    _shared->done = nullptr;
    if (_shared->result) {
      freeaddrinfo(_shared->result);
      _shared->result = nullptr;
    }
  }
  if (async) {
    uv_close(reinterpret_cast<uv_handle_t*>(async), [](uv_handle_t* h) {
      delete static_cast<std::shared_ptr<Shared>*>(h->data);
      delete reinterpret_cast<uv_async_t*>(h);
    });
  }
}

}  // namespace pomelo
}  // namespace tarvo
