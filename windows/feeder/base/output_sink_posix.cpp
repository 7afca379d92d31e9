#include <unistd.h>

#include <cerrno>

#include "feeder/base/output_sink.h"

namespace olvo::feeder {
namespace {

class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

}  // namespace

OutputSink& standard_output() {
  static auto* sink = new FdSink(1);
  return *sink;
}

OutputSink& standard_error() {
  static auto* sink = new FdSink(2);
  return *sink;
}

}  // namespace olvo::feeder
