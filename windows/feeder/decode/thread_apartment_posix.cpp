#include "feeder/decode/thread_apartment.h"

namespace olvo::feeder {

ThreadApartment::ThreadApartment() = default;
ThreadApartment::~ThreadApartment() = default;

}  // namespace olvo::feeder
