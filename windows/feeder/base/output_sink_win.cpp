#include <windows.h>

#include <string>

#include "feeder/base/output_sink.h"
#include "shared/text.h"

namespace olvo::feeder {
namespace {

// WriteFile on the standard handle, not the C runtime's stream: the runtime would turn each line feed into CR
// LF on a pipe and may split one unbuffered write into several.
class StdHandleSink final : public OutputSink {
 public:
  explicit StdHandleSink(DWORD which) : which_(which) {}
  void write(std::string_view text) override {
    HANDLE handle = GetStdHandle(which_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
      // A console shows UTF-16; the bytes would be read in its code page.
      const std::wstring wide = to_utf16(text);
      DWORD written = 0;
      WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
    while (!text.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0)
        return;
      text.remove_prefix(written);
    }
  }

 private:
  DWORD which_;
};

}  // namespace

OutputSink& standard_output() {
  static auto* sink = new StdHandleSink(STD_OUTPUT_HANDLE);
  return *sink;
}

OutputSink& standard_error() {
  static auto* sink = new StdHandleSink(STD_ERROR_HANDLE);
  return *sink;
}

}  // namespace olvo::feeder
