#pragma once
// The feeder's end of the camera exchange as the connection loop, the session, the decode thread, the waiting
// screen and the test pattern use it. The camera writer of the windows build implements it over the named
// section; tests record what is published.
//
// The port is shared by several threads and takes its own lock: open() and camera_in_use() hold it for their
// call, and a frame is one CameraFrame, which holds it from its start to its end: open(now) (false: drop the
// frame), begin(), fill the bytes, publish() (skipped when the fill failed, so nothing becomes visible and
// the next begin() takes the same slot again). No caller takes the lock in any other way, and nothing that
// runs under it takes another lock (but a port's own, for what it has to say, which takes none further): it
// is the innermost of the feeder's locks, so a caller may hold its own lock while it writes a frame. Nothing
// under it writes to the console either, whose pipe may be full: a port says what it has to once the lock is
// released (after_unlock), so a stalled reader of its output stalls only the thread that writes it.
#include <cstdint>
#include <span>

#include "shared/thread_annotations.h"

namespace olvo {
struct ExchangeFrameInfo;
}

namespace olvo::feeder {

class CameraFrame;

class CameraPort {
 public:
  virtual ~CameraPort() = default;
  // True when the camera's section is open, after opening it when an attempt is due.
  bool open(std::uint64_t now_us);
  // Whether an application has a camera stream running.
  bool camera_in_use(std::uint64_t now_us);

 protected:
  // The steps of the calls above and of CameraFrame, always called with the port's lock held.
  virtual bool open_locked(std::uint64_t now_us) OLVO_REQUIRES(lock_) = 0;
  // The next slot's frame bytes: one exchange frame, exchange_frame(portrait). Only while open.
  virtual std::span<std::uint8_t> begin_locked() OLVO_REQUIRES(lock_) = 0;
  // Completes the slot that begin_locked() started. Real video is every decoded or pattern frame, not a
  // waiting picture.
  virtual void publish_locked(const ExchangeFrameInfo& info, bool real_video) OLVO_REQUIRES(lock_) = 0;
  virtual bool camera_in_use_locked(std::uint64_t now_us) OLVO_REQUIRES(lock_) = 0;
  // Runs after every CameraFrame (so after open() and camera_in_use() too), once the lock is released; must
  // not throw.
  virtual void after_unlock() noexcept OLVO_EXCLUDES(lock_) {}
  // For the annotations of what the lock guards in an implementation, which never takes it itself.
  const Mutex& port_lock() const OLVO_RETURN_CAPABILITY(lock_) { return lock_; }

 private:
  friend class CameraFrame;
  Mutex lock_;
};

// One frame for the camera: holds the port's lock for its whole life, so that the decisions made through it
// (open, in use) still hold when the frame is published, and no other frame or query comes in between. Ending
// it without publish() abandons a begun slot. Made on the stack, never kept.
class OLVO_SCOPED_CAPABILITY CameraFrame {
 public:
  explicit CameraFrame(CameraPort& port) OLVO_ACQUIRE(port.lock_) : port_(port), hold_(port.lock_) {}
  ~CameraFrame() OLVO_RELEASE() {
    hold_.unlock();
    port_.after_unlock();
  }
  CameraFrame(const CameraFrame&) = delete;
  CameraFrame& operator=(const CameraFrame&) = delete;

  bool open(std::uint64_t now_us) {
    held();
    return port_.open_locked(now_us);
  }
  bool camera_in_use(std::uint64_t now_us) {
    held();
    return port_.camera_in_use_locked(now_us);
  }
  // Only after open() returned true.
  std::span<std::uint8_t> begin() {
    held();
    return port_.begin_locked();
  }
  // Only after begin().
  void publish(const ExchangeFrameInfo& info, bool real_video) {
    held();
    port_.publish_locked(info, real_video);
  }

 private:
  // hold_ has held the port's lock since the constructor, where the analysis cannot follow it.
  void held() const OLVO_ASSERT_CAPABILITY(port_.lock_) {}

  CameraPort& port_;
  UniqueMutexLock hold_;
};

inline bool CameraPort::open(std::uint64_t now_us) {
  return CameraFrame(*this).open(now_us);
}

inline bool CameraPort::camera_in_use(std::uint64_t now_us) {
  return CameraFrame(*this).camera_in_use(now_us);
}

}  // namespace olvo::feeder
