#pragma once
// The Media Foundation H.264 decoder transform, in software or on a Direct3D 11 device (Windows build only).
//
// feed() hands every picture that the transform gives back to the callback before it returns, whether the
// transform answers at once (Windows' own decoder in low-latency mode) or only after several inputs (Wine's).
// The picture's buffer stays locked (or its staging texture mapped) only while the callback runs: an
// exception from the callback leaves feed() with the buffer unlocked and the texture unmapped.
#include <windows.h>

#include <d3d11.h>
#include <dxgi1_6.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "feeder/decode/video_decoder.h"
#include "shared/pictures/nv12_pictures.h"

namespace olvo::feeder {

class H264Decoder final : public VideoDecoder {
 public:
  // Kind 1 (DecoderKind::software) asks for the software decoder, any other kind for hardware decoding on the
  // named GPU (empty: chosen by the power source). Prints every failure on stderr and returns null.
  static std::shared_ptr<H264Decoder> create(DecoderKind kind, std::wstring_view gpu_name);
  // Adopts a transform that is already made (low latency is not set); lets tests stand in for the system's
  // decoder.
  static std::shared_ptr<H264Decoder> adopt(Microsoft::WRL::ComPtr<IMFTransform> transform);

  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;
  ~H264Decoder() override;

  DecodeResult configure(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate) override {
    return decode_result(DecodeStep::configure, configure_transform(width, height, frame_rate));
  }
  DecodeResult feed(std::span<const std::uint8_t> access_unit, std::int64_t sample_time, bool keyframe,
                    const PictureCallback& callback) override {
    return decode_result(DecodeStep::feed, feed_transform(access_unit, sample_time, keyframe, callback));
  }
  void flush() override;
  // Low-latency mode promises the transform that no picture waits for reordering; a stream with B-frames
  // turns it off.
  void set_reordering(bool reordering) override;
  const std::wstring& description() const override { return description_; }

  // Exposed for the hardware path's own use and its tests.
  HRESULT create_d3d11_device(std::wstring_view gpu_name);
  // Pictures that came as textures and were read through the staging copy.
  std::uint64_t texture_pictures() const { return texture_pictures_; }

 private:
  // The steps as the transform answers them, in HRESULTs.
  HRESULT configure_transform(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate);
  HRESULT feed_transform(std::span<const std::uint8_t> access_unit, std::int64_t sample_time, bool keyframe,
                         const PictureCallback& callback);
  H264Decoder() = default;
  // The input size bounds the picture when the transform names no display aperture.
  HRESULT set_output_type(std::uint32_t input_width, std::uint32_t input_height);
  HRESULT drain(const PictureCallback& callback);
  HRESULT read_sample(IMFSample* sample, const PictureCallback& callback);
  HRESULT read_memory_picture(IMFMediaBuffer* buffer, std::int64_t time, const PictureCallback& callback);
  HRESULT read_texture_picture(IMFDXGIBuffer* buffer, std::int64_t time, const PictureCallback& callback);

  Microsoft::WRL::ComPtr<IMFTransform> transform_;
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
  Microsoft::WRL::ComPtr<IMFDXGIDeviceManager> device_manager_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging_;
  std::wstring description_;
  std::uint32_t input_width_ = 0;
  std::uint32_t input_height_ = 0;
  std::uint32_t frame_rate_ = 0;
  std::uint64_t frame_duration_ = 0;
  bool provides_samples_ = false;
  std::uint32_t output_sample_size_ = 0;
  std::uint32_t output_alignment_ = 0;
  std::uint32_t coded_height_ = 0;
  std::uint64_t stride_ = 0;
  std::uint32_t display_width_ = 0;
  std::uint32_t display_height_ = 0;
  bool reordering_ = false;
  bool restart_ = false;  // the next configure sets the input type again
  std::uint64_t texture_pictures_ = 0;
};

// Makes Media Foundation decoders for the decoder choice and the watchdog.
class MediaFoundationDecoderFactory final : public DecoderFactory {
 public:
  std::shared_ptr<VideoDecoder> create(DecoderKind kind, std::wstring_view gpu_name) override {
    return H264Decoder::create(kind, gpu_name);
  }
  bool on_battery() override;
};

// Lowercases with the system's rules (CharLowerBuffW).
std::wstring to_lower(std::wstring_view text);
// The first hardware adapter whose description contains the name in any case; prints the list when none does.
HRESULT find_gpu_by_name(IDXGIFactory1* factory, std::wstring_view name, IDXGIAdapter1** adapter);
// True only when the power status is known and the machine runs on battery.
bool on_battery();

}  // namespace olvo::feeder
