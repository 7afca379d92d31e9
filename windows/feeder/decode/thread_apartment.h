#pragma once
// The COM apartment of a decode thread: the decoder transform is called from a multithreaded apartment. The
// host build has no COM, so there it is nothing.
namespace olvo::feeder {

class ThreadApartment {
 public:
  ThreadApartment();
  ~ThreadApartment();
  ThreadApartment(const ThreadApartment&) = delete;
  ThreadApartment& operator=(const ThreadApartment&) = delete;

 private:
  bool joined_ = false;
};

}  // namespace olvo::feeder
