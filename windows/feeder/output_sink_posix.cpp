#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "feeder/output_sink.h"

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

class FileSink final : public OutputSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  ~FileSink() override { std::fclose(file_); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), file_); }

 private:
  std::FILE* file_;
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

std::unique_ptr<OutputSink> open_file_sink(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return nullptr;
  return std::make_unique<FileSink>(file);
}

}  // namespace olvo::feeder
