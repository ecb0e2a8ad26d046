// TransferRunner: the transfer queue of one sync folder and the loop that
// runs up to six of its tasks at once over one libcurl multi handle.
//
// How the engine uses it (all on its task thread):
//
//   // once, owned by the handler:
//   _runner = std::make_unique<TransferRunner>(this);
//   // a record to transfer (the caller holds the queue mutex):
//   { std::lock_guard<std::mutex> lock(_runner->queueMutex());
//     _runner->enqueue(new HTTPUploader(this, record, _runner->multi())); }
//   // when transfers should run:
//   _runner->scanPendingDownloads();  // calls startDownload -> enqueue
//   _runner->runPass();               // returns when nothing is left to run
#pragma once

#include <stdint.h>

#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "transfer/transfer_owner.h"

namespace tarvo {

class Task;

// The pause before the next pass after `failedPasses` passes in a row found
// the web host unreachable: 2 s, doubling, at most a minute.
int connectionPauseSeconds(int failedPasses);
// A libcurl result that means no answer came from the web host at all.
bool isConnectionFailure(CURLcode result);

class TransferRunner {
 public:
  static constexpr int kMaxRunning = 6;
  // Fewer tasks than this waiting: the pass asks the owner for more
  // (TransferOwner::topUpTransfers).
  static constexpr size_t kTopUpBelow = 4 * kMaxRunning;

  // owner: not owned; must outlive the runner. Creates the multi handle.
  explicit TransferRunner(TransferOwner* owner);
  // Destroys every queued task and cleans the multi handle up.
  ~TransferRunner();
  TransferRunner(const TransferRunner&) = delete;
  TransferRunner& operator=(const TransferRunner&) = delete;

  CURLM* multi() const { return _mCurl; }
  std::mutex& queueMutex() { return _queueMutex; }

  // Takes ownership of task. A record already queued is not queued twice:
  // the new task is destroyed (writing nothing). REQUIRES: queueMutex() held.
  void enqueue(Task* task);
  // The oldest task, or null when the owner stops or nothing is queued.
  Task* dequeue();
  size_t queued();
  // The most transfers that were in the multi handle at once in the last pass.
  int32_t peakRunning() const { return _peakRunning; }

  void setToken(int64_t batchId, const std::string& token);
  bool getToken(int64_t batchId, std::string* out);
  // Whether this pass's batch check gave the batch its token: an upload
  // added to the pass may go with it (an older token may have run out).
  bool tokenOfThisPass(int64_t batchId);

  // Runs the queue until nothing is left to run (or the owner stops), and
  // with it the downloads the last scan left for later. A
  // transfer that cannot reach the web host starts no other until one still
  // running gets an answer: with none, the running ones finish and the rest
  // wait. A pass that got no answer at all pauses the next ones; while the
  // pause lasts, a pass only drops the queue (the records stay pending). The
  // first such pass since the web host last answered alerts the owner.
  void runPass();
  // When the pause after passes that could not reach the web host ends (a
  // time already past when there is none); for the thread running the passes.
  std::chrono::steady_clock::time_point pauseEnd() const;
  // Turns the records that wait for download into tasks (via the owner's
  // startDownload), at most maxQueuedDownloads of them, and completes the
  // replacements left pending.
  void scanPendingDownloads();
  // How many records one pending-download scan turns into tasks at most.
  static constexpr size_t kMaxQueuedDownloads = 1000;
  void setMaxQueuedDownloads(size_t n) { _maxQueuedDownloads = n; }

 private:
  // The pending-download scan; more: the rest of the records a scan of this
  // pass left, those it queued already left out.
  void scanDownloads(bool more);
  // Returns the number of batch checks started.
  int startPass();
  void startNext();
  void prepareOrDrop(Task* task);
  // A task that is done: its handle leaves the multi handle now, its outcome
  // is written with those of the tasks done around the same time, in one
  // transaction (one sync to disk for many small files).
  void retire(Task* task);
  // Destroys the retired tasks inside one transaction. force: also when the
  // group is still young and small.
  void writeOutcomes(bool force);
  // Deletes every queued task (each writes nothing: none has run).
  void dropQueue();
  // After a pass: resets the pause when the web host answered, lengthens it
  // when it never did.
  void noteConnectionOutcome(bool reached, bool connectionFailed);

  TransferOwner* _owner;  // not owned
  CURLM* _mCurl;          // owned
  std::mutex _queueMutex;
  std::list<Task*> _tasks;  // owned; guarded by _queueMutex
  std::map<int64_t, std::list<Task*>::iterator> _taskIds;  // guarded by _queueMutex
  std::mutex _tokenMutex;
  std::map<int64_t, std::string> _tokens;  // secrets; guarded by _tokenMutex
  std::set<int64_t> _tokensOfThisPass;     // batch ids; guarded by _tokenMutex
  int32_t _running = 0;  // used only by the thread running the pass
  // Owned; done, their outcome not written yet. Used only by the thread
  // running the pass.
  std::vector<Task*> _retired;
  std::chrono::steady_clock::time_point _firstRetired;
  int32_t _peakRunning = 0;
  // Used only by the thread running the scans and passes: the scan's bound,
  // and whether the last scan left records waiting for download.
  size_t _maxQueuedDownloads = kMaxQueuedDownloads;
  bool _moreToFetch = false;
  // The fileIds the scans turned into downloads since the last scan that
  // began a pass.
  std::set<int64_t> _queuedThisPass;
  // Passes in a row that reached nothing but connection failures, and when
  // the next pass may start; used only by the thread running the pass.
  int _failedPasses = 0;
  std::chrono::steady_clock::time_point _pauseUntil;
};

}  // namespace tarvo
