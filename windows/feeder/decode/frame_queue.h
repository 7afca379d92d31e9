#pragma once
// The bounded queue between the session and the decode thread. It keeps latency low: when the decoder falls
// behind, whole runs of frames are dropped up to the next keyframe instead of being decoded late.
//
// Bounds: 30 frames (about a second), 16 MiB, and, when a keyframe arrives, 250 ms of age. A non-keyframe
// that overflows starts a drop run that lasts until the next keyframe; a keyframe that finds the queue full
// or stale replaces everything queued; a keyframe larger than 16 MiB is dropped too.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "feeder/base/feeder_clock.h"
#include "shared/thread_annotations.h"

namespace olvo {

template <typename Frame>
class FrameQueue {
 public:
  static constexpr std::uint64_t kMaxFrames = 30;
  static constexpr std::uint64_t kMaxBytes = 16 * 1024 * 1024;
  static constexpr std::uint64_t kMaxAgeUs = 250'000;

  // True when this frame itself was dropped (a keyframe is needed). Dropped frames, oldest first, are
  // appended to `dropped`.
  bool push(Frame frame, bool keyframe, std::uint64_t bytes, std::uint64_t now_us,
            std::vector<Frame>& dropped) {
    MutexLock lock(mutex_);
    if (waiting_for_keyframe_ && !keyframe) {
      dropped.push_back(std::move(frame));
      return true;
    }
    if (keyframe) {
      waiting_for_keyframe_ = false;
      if (!entries_.empty() && now_us > entries_.front().enqueued_us &&
          now_us - entries_.front().enqueued_us > kMaxAgeUs) {
        drop_all(dropped);
      }
    }
    if (entries_.size() >= kMaxFrames || bytes > kMaxBytes - queued_bytes_) {
      drop_all(dropped);
      if (!keyframe || bytes > kMaxBytes) {
        dropped.push_back(std::move(frame));
        waiting_for_keyframe_ = true;
        return true;
      }
    }
    entries_.push_back(Entry{std::move(frame), bytes, now_us});
    queued_bytes_ += bytes;
    ready_.notify_one();
    return false;
  }

  // The oldest frame; none when the queue is closed (even with frames left) or the time-out passed.
  std::optional<Frame> pop(std::chrono::milliseconds timeout) {
    UniqueMutexLock lock(mutex_);
    lock.wait_for(ready_, timeout, [&]() OLVO_REQUIRES(mutex_) { return closed_ || !entries_.empty(); });
    if (closed_ || entries_.empty()) return std::nullopt;
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    queued_bytes_ -= entry.bytes;
    return std::move(entry.frame);
  }

  void close() {
    {
      MutexLock lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  bool is_closed() {
    MutexLock lock(mutex_);
    return closed_;
  }

  // The oldest entry was queued more than the maximum age ago.
  bool is_stalled(std::uint64_t now_us) {
    MutexLock lock(mutex_);
    return is_stalled_locked(now_us);
  }

  std::size_t size() {
    MutexLock lock(mutex_);
    return entries_.size();
  }
  std::uint64_t queued_bytes() {
    MutexLock lock(mutex_);
    return queued_bytes_;
  }

 private:
  struct Entry {
    Frame frame;
    std::uint64_t bytes;
    std::uint64_t enqueued_us;
  };

  bool is_stalled_locked(std::uint64_t now_us) const OLVO_REQUIRES(mutex_) {
    return !entries_.empty() && feeder::elapsed_us(entries_.front().enqueued_us, now_us) > kMaxAgeUs;
  }

  void drop_all(std::vector<Frame>& dropped) OLVO_REQUIRES(mutex_) {
    for (auto& entry : entries_) dropped.push_back(std::move(entry.frame));
    entries_.clear();
    queued_bytes_ = 0;
  }

  Mutex mutex_;
  std::condition_variable ready_;
  std::deque<Entry> entries_ OLVO_GUARDED_BY(mutex_);
  std::uint64_t queued_bytes_ OLVO_GUARDED_BY(mutex_) = 0;
  bool waiting_for_keyframe_ OLVO_GUARDED_BY(mutex_) = false;
  bool closed_ OLVO_GUARDED_BY(mutex_) = false;
};

}  // namespace olvo
