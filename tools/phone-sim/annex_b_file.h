#pragma once

#include "h264_encoder.h"

#include <cstdio>
#include <string>

namespace olvo::phone {

// Writes the stream as an H.264 Annex B byte stream: every NAL unit after a four-byte start code 00 00 00 01,
// each access unit opened by an access unit delimiter (NAL type 9) so a reader can cut the file into
// pictures, and SPS and PPS repeated before every IDR so that decoding can start at any keyframe.
class AnnexBFile {
 public:
  AnnexBFile() = default;
  AnnexBFile(const AnnexBFile&) = delete;
  AnnexBFile& operator=(const AnnexBFile&) = delete;
  ~AnnexBFile();

  bool open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  bool write(const EncodedPicture& picture, const std::vector<std::vector<std::uint8_t>>& parameter_sets);
  bool close();

 private:
  bool put(std::span<const std::uint8_t> unit);
  std::FILE* file_ = nullptr;
};

}  // namespace olvo::phone
