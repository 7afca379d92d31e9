#pragma once
// The "--csv" file: one row per received frame, written by the session (frames the queue dropped) and by the
// decode thread (frames it took), serialised by the writer's mutex. Rows end in CR LF.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "feeder/decode/encoded_frame.h"
#include "feeder/base/output_sink.h"
#include "shared/thread_annotations.h"

namespace olvo::feeder {

// What the decode thread learnt about one frame; values of the last picture when there were several.
struct FrameTiming {
  std::uint64_t pictures = 0;
  std::optional<std::int64_t> picture_lag_us;
  std::optional<std::uint64_t> decode_us;
  std::optional<std::uint64_t> copy_us;            // present once a picture was published into the camera
  std::optional<std::uint64_t> camera_latency_us;  // present when published with a known capture time
};

inline constexpr std::string_view kCsvHeader =
    "frame,source,camera_drops,drop_reasons,keyframe,bytes,capture_us,capture_delay_us,exposure_us,encode_us,"
    "arrival_latency_us,pictures,picture_lag_us,decode_us,copy_us,camera_latency_us,published\r\n";

class CsvWriter {
 public:
  CsvWriter() = default;
  // Takes a file that is already open and writes the header into it.
  explicit CsvWriter(std::unique_ptr<OutputSink> file);
  // Creates or truncates the file and writes the header; false when it cannot be opened.
  bool open(const std::filesystem::path& path);
  bool is_open() const {
    MutexLock lock(mutex_);
    return file_ != nullptr;
  }
  // Does nothing without a file.
  void write_row(const EncodedFrame& frame, const FrameTiming& timing);

 private:
  mutable Mutex mutex_;
  std::unique_ptr<OutputSink> file_ OLVO_GUARDED_BY(mutex_);
};

std::string csv_row(const EncodedFrame& frame, const FrameTiming& timing);
inline void write_csv_row(CsvWriter& csv, const EncodedFrame& frame, const FrameTiming& timing) {
  csv.write_row(frame, timing);
}

}  // namespace olvo::feeder
