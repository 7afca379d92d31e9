#pragma once

#include "annex_b_file.h"
#include "h264_encoder.h"
#include "test_picture.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace olvo::phone {

// The phone's camera and encoder: draws the next stamped picture and encodes it, with an IDR on request, and
// optionally copies the stream into an Annex B file.
class Camera {
 public:
  // Nothing (with `error`) when the encoder or the file cannot be opened.
  static std::optional<Camera> open(const EncoderConfig& config, const std::string& h264_file,
                                    std::string& error);

  // Changes the picture size or rate: a new encoder, whose first picture is an IDR.
  bool reconfigure(const EncoderConfig& config, std::string& error);

  const H264Encoder& encoder() const { return *encoder_; }
  Source source() const { return source_; }
  void set_source(Source source) { source_ = source; }

  // The picture stamped with `frame`, encoded; an IDR when `idr` is set.
  std::optional<EncodedPicture> capture(std::uint32_t frame, bool idr);

 private:
  Camera() = default;
  std::optional<H264Encoder> encoder_;
  Picture picture_;
  Source source_ = Source::back;
  std::unique_ptr<AnnexBFile> file_;
};

}  // namespace olvo::phone
