#include "feeder/base/output_sink.h"

#include <cstdint>
#include <fstream>
#include <utility>

#include "shared/text.h"

namespace olvo::feeder {
namespace {

class FileSink final : public OutputSink {
 public:
  explicit FileSink(std::ofstream file) : file_(std::move(file)) {}
  void write(std::string_view text) override {
    file_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

 private:
  std::ofstream file_;
};

}  // namespace

std::unique_ptr<OutputSink> open_file_sink(const std::filesystem::path& path) {
  // The path's own characters on Windows too: the stream opens a path with the wide file functions there.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return nullptr;
  return std::make_unique<FileSink>(std::move(file));
}

std::string printable(std::string_view utf8) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(utf8[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += kReplacement;
    } else if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<std::uint8_t>(utf8[i + 1]) >= 0x80 &&
               static_cast<std::uint8_t>(utf8[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls (NEL among them ends a line for some readers).
      out += kReplacement;
      ++i;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

std::string printable(std::wstring_view utf16) {
  return printable(to_utf8(utf16));
}

}  // namespace olvo::feeder
