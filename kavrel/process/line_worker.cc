/*
 * Fed bytes are split on the calling thread until an inline budget runs out, then copied into a
 * ring of buffers that a second thread drains through the same splitter. The feeder fills a slot
 * and queues it; the worker splits it and gives it back. Ring position, sizes, end flags and the
 * fault are shared under the mutex, while the slot being filled belongs to the feeder alone.
 */
#include "kavrel/process/line_worker.h"

#include <signal.h>

#include <algorithm>
#include <cstring>

namespace kavrel {

namespace {

// The mutex held for a scope.
class Locked {
 public:
  explicit Locked(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
  ~Locked() { pthread_mutex_unlock(&mutex_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pthread_mutex_t& mutex_;
};

}  // namespace

LineWorker::~LineWorker() {
  // The worker may be waiting on these objects, so it is joined before they are destroyed.
  abandon();
  pthread_cond_destroy(&slot_free_);
  pthread_cond_destroy(&work_ready_);
  pthread_mutex_destroy(&mutex_);
}

void LineWorker::feed(std::string_view chunk) {
  if (!started_) {
    if (inline_only_ || chunk.size() <= inline_left_) {
      inline_left_ -= std::min(inline_left_, chunk.size());
      splitter_.feed(chunk);
      return;
    }
    // With 1000 bytes of budget left, a 65536 byte chunk has 1000 split here and 64536 sent to the
    // ring. This happens before the thread exists, so order holds and the splitter has one user at
    // a time.
    splitter_.feed(chunk.substr(0, inline_left_));
    chunk.remove_prefix(inline_left_);
    inline_left_ = 0;
    if (!start()) {
      splitter_.feed(chunk);
      return;
    }
  }
  while (!chunk.empty()) {
    if (!has_slot_) take_slot();
    char* slot = buffers_.get() + filling_ * kSlotSize;
    const std::size_t n = std::min(kSlotSize - filled_, chunk.size());
    std::memcpy(slot + filled_, chunk.data(), n);
    filled_ += n;
    chunk.remove_prefix(n);
    if (filled_ == kSlotSize) publish();
  }
}

void LineWorker::finish() {
  if (!started_ || joined_) return;
  if (has_slot_ && filled_ > 0) publish();
  {
    Locked lock(mutex_);
    ending_ = true;
    pthread_cond_signal(&work_ready_);
  }
  join_and_rethrow(true);
}

void LineWorker::abandon() {
  if (!started_ || joined_) return;
  {
    Locked lock(mutex_);
    dropping_ = true;
    pthread_cond_signal(&work_ready_);
  }
  join_and_rethrow(false);
}

bool LineWorker::start() {
  buffers_ = std::make_unique_for_overwrite<char[]>(kSlots * kSlotSize);
  // Every signal blocked on the worker, which inherits the mask it is
  // started with: the handlers and the wait for them stay with the reader.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const bool started = pthread_create(&thread_, nullptr, &LineWorker::run, this) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    inline_only_ = true;
    buffers_.reset();
    return false;
  }
  started_ = true;
  return true;
}

void* LineWorker::run(void* self) {
  static_cast<LineWorker*>(self)->work();
  return nullptr;
}

void LineWorker::work() {
  for (;;) {
    std::size_t slot = 0, size = 0;
    {
      Locked lock(mutex_);
      while (queued_ == 0 && !ending_ && !dropping_) pthread_cond_wait(&work_ready_, &mutex_);
      // With ending_ alone the loop goes on until the queue is empty; dropping_ leaves queued
      // slots unsplit.
      if (dropping_ || queued_ == 0) return;
      slot = head_;
      size = sizes_[slot];
    }
    try {
      // Runs without the mutex so the feeder can fill other slots. This slot still counts in
      // queued_, so take_slot cannot hand it out.
      splitter_.feed(std::string_view(buffers_.get() + slot * kSlotSize, size));
    } catch (...) {
      Locked lock(mutex_);
      fault_ = std::current_exception();
      pthread_cond_signal(&slot_free_);
      return;
    }
    Locked lock(mutex_);
    head_ = (head_ + 1) % kSlots;
    --queued_;
    pthread_cond_signal(&slot_free_);
  }
}

// Waits for a buffer the worker is done with; throws what the worker threw.
void LineWorker::take_slot() {
  std::exception_ptr fault;
  {
    Locked lock(mutex_);
    while (queued_ == kSlots && !fault_) pthread_cond_wait(&slot_free_, &mutex_);
    fault = fault_;
    // With head_ 3 and queued_ 2 this gives slot 1. The worker's later steps raise head_ and lower
    // queued_ together, so the result stays right after unlocking.
    filling_ = (head_ + queued_) % kSlots;
  }
  if (fault) {
    join_and_rethrow(true);
  }
  has_slot_ = true;
  filled_ = 0;
}

void LineWorker::publish() {
  Locked lock(mutex_);
  sizes_[filling_] = filled_;
  ++queued_;
  has_slot_ = false;
  pthread_cond_signal(&work_ready_);
}

void LineWorker::join_and_rethrow(bool rethrow) {
  pthread_join(thread_, nullptr);
  joined_ = true;
  // The join has ended the worker, so fault_ is read without the mutex.
  if (rethrow && fault_) std::rethrow_exception(fault_);
}

}  // namespace kavrel
