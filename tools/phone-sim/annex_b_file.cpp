#include "annex_b_file.h"

#include <array>

namespace olvo::phone {

AnnexBFile::~AnnexBFile() {
  close();
}

bool AnnexBFile::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  return file_ != nullptr;
}

bool AnnexBFile::put(std::span<const std::uint8_t> unit) {
  static constexpr std::array<std::uint8_t, 4> kStartCode = {0, 0, 0, 1};
  return std::fwrite(kStartCode.data(), 1, kStartCode.size(), file_) == kStartCode.size() &&
         std::fwrite(unit.data(), 1, unit.size(), file_) == unit.size();
}

bool AnnexBFile::write(const EncodedPicture& picture,
                       const std::vector<std::vector<std::uint8_t>>& parameter_sets) {
  if (!file_) return false;
  // primary_pic_type 7 (any slice type), then the stop bit.
  static constexpr std::array<std::uint8_t, 2> kDelimiter = {0x09, 0xF0};
  bool ok = put(kDelimiter);
  if (picture.keyframe) {
    for (const auto& set : parameter_sets) ok = ok && put(set);
  }
  for (const auto& nal : picture.nals) ok = ok && put(nal);
  return ok;
}

bool AnnexBFile::close() {
  if (!file_) return true;
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

}  // namespace olvo::phone
