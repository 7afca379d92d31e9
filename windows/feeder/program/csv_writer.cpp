#include "feeder/program/csv_writer.h"

#include <fmt/format.h>

namespace olvo::feeder {
namespace {

template <typename T>
std::string optional_text(const std::optional<T>& value) {
  return value ? fmt::format("{}", static_cast<long long>(*value)) : std::string();
}

}  // namespace

CsvWriter::CsvWriter(std::unique_ptr<OutputSink> file) : file_(std::move(file)) {
  if (file_) file_->write(kCsvHeader);
}

bool CsvWriter::open(const std::filesystem::path& path) {
  auto file = open_file_sink(path);
  if (!file) return false;
  MutexLock lock(mutex_);
  file_ = std::move(file);
  file_->write(kCsvHeader);
  return true;
}

std::string csv_row(const EncodedFrame& frame, const FrameTiming& timing) {
  return fmt::format(
      "{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\r\n", frame.sequence, frame.source,
      frame.camera_drops, frame.drop_reasons, frame.keyframe ? 1 : 0, frame.wire_bytes, frame.capture_us,
      frame.capture_delay_us, frame.exposure_us, frame.encode_us, optional_text(frame.arrival_latency_us),
      timing.pictures, optional_text(timing.picture_lag_us), optional_text(timing.decode_us),
      optional_text(timing.copy_us), optional_text(timing.camera_latency_us), timing.copy_us ? 1 : 0);
}

void CsvWriter::write_row(const EncodedFrame& frame, const FrameTiming& timing) {
  MutexLock lock(mutex_);
  if (!file_) return;
  file_->write(csv_row(frame, timing));
}

}  // namespace olvo::feeder
