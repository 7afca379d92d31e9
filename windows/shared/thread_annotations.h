#pragma once
// Locks that clang checks. A member that a lock guards is marked OLVO_GUARDED_BY(lock), a function that
// expects the lock held OLVO_REQUIRES(lock), one that takes it itself OLVO_EXCLUDES(lock); clang's
// -Wthread-safety then proves that every access holds the lock (scripts/lib/thread_safety.py runs it over
// both builds' files). Other compilers see empty macros.
//
// olvo::Mutex is std::mutex as a capability the analysis knows; MutexLock holds one for a scope (as
// std::lock_guard does) and UniqueMutexLock is the form a std::condition_variable waits on. To the analysis a
// wait holds the lock throughout, as its caller sees it. A wait's predicate is a lambda of its own that the
// analysis checks apart, so one that reads guarded members says that it runs with the lock held:
//   lock.wait_for(ready_, timeout, [&]() OLVO_REQUIRES(mutex_) { return closed_; });
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define OLVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OLVO_THREAD_ANNOTATION(x)
#endif

#define OLVO_CAPABILITY(x) OLVO_THREAD_ANNOTATION(capability(x))
#define OLVO_SCOPED_CAPABILITY OLVO_THREAD_ANNOTATION(scoped_lockable)
#define OLVO_GUARDED_BY(x) OLVO_THREAD_ANNOTATION(guarded_by(x))
#define OLVO_PT_GUARDED_BY(x) OLVO_THREAD_ANNOTATION(pt_guarded_by(x))
#define OLVO_ACQUIRED_BEFORE(...) OLVO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define OLVO_ACQUIRED_AFTER(...) OLVO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define OLVO_REQUIRES(...) OLVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define OLVO_ACQUIRE(...) OLVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define OLVO_RELEASE(...) OLVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define OLVO_EXCLUDES(...) OLVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define OLVO_ASSERT_CAPABILITY(x) OLVO_THREAD_ANNOTATION(assert_capability(x))
#define OLVO_RETURN_CAPABILITY(x) OLVO_THREAD_ANNOTATION(lock_returned(x))
#define OLVO_NO_THREAD_SAFETY_ANALYSIS OLVO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace olvo {

class OLVO_CAPABILITY("mutex") Mutex {
 public:
  void lock() OLVO_ACQUIRE() { mutex_.lock(); }
  void unlock() OLVO_RELEASE() { mutex_.unlock(); }

 private:
  friend class UniqueMutexLock;
  std::mutex mutex_;
};

// Holds a mutex from its construction to the end of its scope.
class OLVO_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) OLVO_ACQUIRE(mutex) : mutex_(mutex) { mutex.lock(); }
  ~MutexLock() OLVO_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Holds a mutex like MutexLock, may let it go and take it again, and is what a condition variable waits on.
class OLVO_SCOPED_CAPABILITY UniqueMutexLock {
 public:
  explicit UniqueMutexLock(Mutex& mutex) OLVO_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~UniqueMutexLock() OLVO_RELEASE() {}
  UniqueMutexLock(const UniqueMutexLock&) = delete;
  UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;

  void lock() OLVO_ACQUIRE() { lock_.lock(); }
  void unlock() OLVO_RELEASE() { lock_.unlock(); }

  // The waits of std::condition_variable: they let the lock go while they block and hold it again when
  // they return (and when they call the predicate).
  template <typename Predicate>
  void wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(lock_, std::move(ready));
  }
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout,
                Predicate ready) {
    return cv.wait_for(lock_, timeout, std::move(ready));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace olvo
