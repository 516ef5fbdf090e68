// Splitting a large streamed output on a thread of its own, so that reading
// the pipe and looking at its lines overlap.
//
// A reader that splits and counts in the thread that reads the pipe keeps the
// writer waiting while it counts: the pipe is full whenever the reader comes
// back to it. The worker takes the chunks the reading thread copies into a
// small ring of buffers and feeds them to the splitter, in order, while the
// reading thread goes back to the pipe. (Reading the pipe straight into the
// ring, without the copy, took half as long again: the read buffer stays in
// the cache, the ring does not.)
//
// Small outputs never start a thread: the first kInlineBytes are split where
// they are fed, as is everything when a thread cannot be had. The worker
// blocks every signal, so the process's handlers run on the reading thread as
// before. A fault of the splitter or of its line handler on the worker ends
// the work and is thrown again in the reading thread, at its next feed or at
// finish. Once the worker started, the splitter is the worker's until finish
// or abandon returns.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <string_view>

#include "kavrel/process/line_splitter.h"

namespace kavrel {

class LineWorker {
 public:
  /// Bytes split where they are fed before a worker is started.
  static constexpr std::size_t kInlineBytes = 1024 * 1024;
  /// Buffers in the ring, and the bytes each holds.
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kSlotSize = 256 * 1024;

  explicit LineWorker(LineSplitter& splitter) : splitter_(splitter) {}
  LineWorker(const LineWorker&) = delete;
  LineWorker& operator=(const LineWorker&) = delete;
  /// Abandons what is still queued.
  ~LineWorker();

  /// Hands on the next chunk; may wait for the worker to free a buffer.
  /// Throws what the splitter threw on the worker.
  void feed(std::string_view chunk);

  /// Returns once every byte fed has been split, the worker ended; throws
  /// what the splitter threw on the worker.
  void finish();

  /// Ends the worker without splitting what is still queued; what it threw
  /// is dropped.
  void abandon();

  /// Whether a worker thread was started (for tests).
  bool threaded() const { return started_; }

 private:
  static void* run(void* self);
  void work();
  bool start();
  void take_slot();
  void publish();
  void join_and_rethrow(bool rethrow);

  LineSplitter& splitter_;
  std::size_t inline_left_ = kInlineBytes;
  bool inline_only_ = false;  // no thread could be had
  bool started_ = false;
  bool joined_ = false;
  std::unique_ptr<char[]> buffers_;
  // The reading thread's buffer being filled: its ring position and fill.
  std::size_t filling_ = 0;
  std::size_t filled_ = 0;
  bool has_slot_ = false;

  pthread_t thread_{};
  // Shared with the worker, under mutex_.
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work_ready_ = PTHREAD_COND_INITIALIZER;  // a buffer published, or the end
  pthread_cond_t slot_free_ = PTHREAD_COND_INITIALIZER;   // a buffer split, or a fault
  std::size_t head_ = 0;                                  // the next published buffer to split
  std::size_t queued_ = 0;                                // published buffers not yet split
  std::size_t sizes_[kSlots] = {};
  bool ending_ = false;    // no more buffers will come
  bool dropping_ = false;  // stop now, whatever is queued
  std::exception_ptr fault_;
};

}  // namespace kavrel
