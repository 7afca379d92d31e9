#include "vcam/camera_log.h"

namespace olvo::vcam {

namespace {

constexpr std::uint64_t kLogRotationBytes = 0x500000;  // 5 MiB

class CameraLog final : public LogSink {
 public:
  void write(std::wstring_view message) noexcept override { write_log_line(message); }
};

}  // namespace

LogSink& camera_log() noexcept {
  static CameraLog log;
  return log;
}

LogSettings camera_log_settings(std::wstring log_path, std::wstring rotated_path) {
  return {std::move(log_path), std::move(rotated_path), kLogRotationBytes, L"\r\n",
          LogWriters::many_processes};
}

std::wstring log_entry(std::uint32_t process_id, std::wstring_view process_name, std::wstring_view message) {
  return fmt::format(L"[{} {}] {}", process_id, process_name, message);
}

std::wstring_view file_name_of(std::wstring_view path) {
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring_view::npos ? path : path.substr(cut + 1);
}

std::wstring hresult_text(std::int32_t hr) {
  return fmt::format(L"0x{:08X}", static_cast<std::uint32_t>(hr));
}

}  // namespace olvo::vcam
