/*
 * Turns H.264 access units into NV12 pictures through a Media Foundation transform, all on the
 * caller's thread. A successful configure has to come before the first feed: it sets the input
 * type and then negotiates an NV12 output type, whose layout (stride, coded rows, display size)
 * stays in members. A feed wraps the unit in a sample, gives it to the transform and drains the
 * output. The drain negotiates again on a stream change and passes each picture to one of two
 * readers, for system memory or for D3D11 textures, which interpret it by the stored layout. No
 * lock guards these members, so calls on one decoder must not overlap.
 */
#include "feeder/decode/h264_decoder.h"

#include <codecapi.h>
#include <d3d10.h>
#include <mfapi.h>
#include <mferror.h>
#include <wmcodecdsp.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "feeder/base/output_sink.h"
#include "shared/com_adopt_win.h"
#include "shared/media_locks_win.h"
#include "shared/text.h"

namespace olvo::feeder {

using Microsoft::WRL::ComPtr;

namespace {

// Failure codes are negative as HRESULT; the unsigned cast prints their bit pattern, so E_FAIL
// reads 0x80004005 instead of a negative number.
std::string hex32(HRESULT hr) {
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(hr));
}

}  // namespace

// Each step that fails returns null, and the half-made decoder is released with its shared_ptr.
// The calling thread must have COM initialised.
std::shared_ptr<H264Decoder> H264Decoder::create(DecoderKind kind, std::wstring_view gpu_name) {
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<H264Decoder> decoder(new H264Decoder());
  HRESULT hr = CoCreateInstance(CLSID_CMSH264DecoderMFT, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&decoder->transform_));
  if (FAILED(hr)) {
    standard_error().write(fmt::format("cannot create the H.264 decoder: {}\n", hex32(hr)));
    return nullptr;
  }
  ComPtr<IMFAttributes> attributes;
  hr = decoder->transform_->GetAttributes(&attributes);
  // A failure to set the mode is fatal here, whereas set_reordering() ignores one later.
  if (SUCCEEDED(hr)) hr = attributes->SetUINT32(CODECAPI_AVLowLatencyMode, 1);
  if (FAILED(hr)) {
    standard_error().write(fmt::format("cannot enable low-latency decoding: {}\n", hex32(hr)));
    return nullptr;
  }
  if (kind == DecoderKind::software) {
    decoder->description_ = L"software";
    return decoder;
  }
  // A transform that lacks the attribute is treated like one that reports 0: it cannot take a
  // device manager.
  UINT32 d3d11_aware = 0;
  if (FAILED(attributes->GetUINT32(MF_SA_D3D11_AWARE, &d3d11_aware)) || d3d11_aware == 0) {
    standard_error().write("the H.264 decoder cannot use D3D11; try --software\n");
    return nullptr;
  }
  // The manager is handed over before configure() sets a type, so the output negotiation already
  // happens with the device in place.
  hr = decoder->create_d3d11_device(gpu_name);
  if (SUCCEEDED(hr)) {
    hr = decoder->transform_->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                             reinterpret_cast<ULONG_PTR>(decoder->device_manager_.Get()));
  }
  if (FAILED(hr)) {
    standard_error().write(fmt::format("cannot set up hardware decoding: {}; try --software\n", hex32(hr)));
    return nullptr;
  }
  return decoder;
}

// The transform's attributes stay untouched and no device is made, so a picture that arrives as a
// texture is refused with E_UNEXPECTED unless create_d3d11_device() is called as well.
std::shared_ptr<H264Decoder> H264Decoder::adopt(ComPtr<IMFTransform> transform) {
  std::shared_ptr<H264Decoder> decoder(new H264Decoder());
  decoder->transform_ = std::move(transform);
  decoder->description_ = L"software";
  return decoder;
}

H264Decoder::~H264Decoder() = default;

// Picks an adapter, makes a video-capable device on it and wraps the device in a manager. A given
// name wins over the power source; the power state is read once, so plugging in or unplugging
// later does not move a running decoder.
HRESULT H264Decoder::create_d3d11_device(std::wstring_view gpu_name) {
  // EnumAdapterByGpuPreference needs version 6 of the factory. It derives from IDXGIFactory1, so
  // the search by name can use the same object.
  ComPtr<IDXGIFactory6> factory;
  HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(&factory));
  if (FAILED(hr)) return hr;
  std::wstring reason = L"--gpu";
  ComPtr<IDXGIAdapter1> adapter;
  if (!gpu_name.empty()) {
    hr = find_gpu_by_name(factory.Get(), gpu_name, &adapter);
  } else if (on_battery()) {
    // Index 0 is the best match for the preference.
    hr = factory->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_MINIMUM_POWER, IID_PPV_ARGS(&adapter));
    reason = L"on battery: the most power-efficient GPU";
  } else {
    hr = factory->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, IID_PPV_ARGS(&adapter));
    reason = L"on mains power: the high-performance GPU";
  }
  if (FAILED(hr)) return hr;
  DXGI_ADAPTER_DESC1 desc{};
  hr = adapter->GetDesc1(&desc);
  if (FAILED(hr)) return hr;
  // Set before the device exists, so after a failure further down the description already names
  // the chosen GPU.
  description_ = L"hardware, " + std::wstring(desc.Description) + L" (" + reason + L")";

  context_.Reset();
  device_.Reset();
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  // An explicit adapter requires D3D_DRIVER_TYPE_UNKNOWN; D3D11CreateDevice rejects other driver
  // types together with one. The feature levels are tried in the order of the array.
  hr = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_VIDEO_SUPPORT,
                         levels, 2, D3D11_SDK_VERSION, &device_, nullptr, &context_);
  if (FAILED(hr)) return hr;
  // The transform may use the device from its own threads while read_texture_picture() uses the
  // immediate context, which is not thread-safe without this protection.
  ComPtr<ID3D10Multithread> multithread;
  hr = device_.As(&multithread);
  if (FAILED(hr)) return hr;
  multithread->SetMultithreadProtected(TRUE);
  UINT token = 0;
  device_manager_.Reset();
  hr = MFCreateDXGIDeviceManager(&token, &device_manager_);
  if (FAILED(hr)) return hr;
  // The manager holds no device until this call, and it accepts one only with the token from its
  // own creation.
  return device_manager_->ResetDevice(device_.Get(), token);
}

std::wstring to_lower(std::wstring_view text) {
  std::wstring lower(text);
  // Lowercases in place by explicit length, so the text keeps its size and needs no terminator.
  if (!lower.empty()) CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  return lower;
}

// Walks the adapters in DXGI's order and stops at the first match; with two equal cards the first
// one wins. An empty name would match the first hardware adapter, but create_d3d11_device() never
// passes one. The output pointer is written only on success, and the caller then owns the
// reference.
HRESULT find_gpu_by_name(IDXGIFactory1* factory, std::wstring_view name, IDXGIAdapter1** adapter) {
  const std::wstring wanted = to_lower(name);
  std::wstring seen;
  for (UINT index = 0;; ++index) {
    ComPtr<IDXGIAdapter1> candidate;
    const HRESULT hr = factory->EnumAdapters1(index, &candidate);
    // The end of the list is the only failure that prints a message. By then every listed adapter
    // has been passed over, so the text names all the choices.
    if (hr == DXGI_ERROR_NOT_FOUND) {
      standard_error().write(fmt::format("no GPU's name contains \"{}\"; the GPUs are: {}\n",
                                         olvo::to_utf8(name),
                                         seen.empty() ? std::string("none") : olvo::to_utf8(seen)));
      return DXGI_ERROR_NOT_FOUND;
    }
    if (FAILED(hr)) return hr;
    DXGI_ADAPTER_DESC1 desc{};
    // Software adapters are neither matched nor listed, and one whose description cannot be read
    // is skipped without ending the search.
    if (FAILED(candidate->GetDesc1(&desc)) || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0) continue;
    const std::wstring description(desc.Description);
    if (to_lower(description).find(wanted) != std::wstring::npos) {
      *adapter = candidate.Detach();
      return S_OK;
    }
    if (!seen.empty()) seen += L", ";
    seen += description;
  }
}

bool on_battery() {
  SYSTEM_POWER_STATUS status{};
  // 0 is offline; 1 online and 255 unknown both count as mains power.
  return GetSystemPowerStatus(&status) && status.ACLineStatus == 0;
}

bool MediaFoundationDecoderFactory::on_battery() {
  // The qualification matters: a plain on_battery() would find this member first and recurse
  // without end.
  return olvo::feeder::on_battery();
}

// Cheap enough to call before every access unit: with unchanged values and no pending restart it
// returns without touching the transform. The new values are stored only after every step has
// succeeded, so a repeated request after a failure runs the steps again.
HRESULT H264Decoder::configure_transform(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate) {
  if (width == input_width_ && height == input_height_ && frame_rate == frame_rate_ && !restart_) return S_OK;
  // A zero input width marks a decoder that was never configured; feed_transform(), flush() and
  // set_reordering() test the same.
  const bool first = input_width_ == 0;
  HRESULT hr = S_OK;
  if (!first) {
    // Pictures of the old stream that are still inside the transform are dropped here and never
    // reach a callback.
    hr = transform_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    if (FAILED(hr)) return hr;
  }
  ComPtr<IMFMediaType> type;
  hr = MFCreateMediaType(&type);
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
  if (SUCCEEDED(hr)) hr = MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
  if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, frame_rate, 1);
  if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
  if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (SUCCEEDED(hr)) hr = transform_->SetInputType(0, type.Get(), 0);
  // The transform derives its output types from the input type, so this order cannot be swapped.
  if (SUCCEEDED(hr)) hr = set_output_type(width, height);
  // The streaming notices go out once; later changes need only the flush and the new types.
  if (SUCCEEDED(hr) && first) hr = transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  if (SUCCEEDED(hr) && first) hr = transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  if (FAILED(hr)) return hr;
  input_width_ = width;
  input_height_ = height;
  frame_rate_ = frame_rate;
  restart_ = false;
  // Media Foundation counts time in units of 100 ns: 30 frames per second give 333,333. A rate of
  // 0 is treated as 1, which avoids a division by zero.
  frame_duration_ = 10'000'000u / std::max<std::uint32_t>(frame_rate, 1);
  return S_OK;
}

// Runs on each effective configure and on each stream change that drain() meets. The layout
// members are written only after the transform has accepted the type and described its stream, so
// a failure leaves the previous layout whole.
HRESULT H264Decoder::set_output_type(std::uint32_t input_width, std::uint32_t input_height) {
  ComPtr<IMFMediaType> type;
  for (DWORD index = 0;; ++index) {
    ComPtr<IMFMediaType> candidate;
    const HRESULT hr = transform_->GetOutputAvailableType(0, index, &candidate);
    // Also the way out when no NV12 type is offered: the index runs past the list and the
    // transform's error is returned.
    if (FAILED(hr)) return hr;
    GUID subtype{};
    if (SUCCEEDED(candidate->GetGUID(MF_MT_SUBTYPE, &subtype)) && subtype == MFVideoFormat_NV12) {
      type = std::move(candidate);
      break;
    }
  }
  UINT32 coded_width = 0;
  UINT32 coded_height = 0;
  HRESULT hr = MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &coded_width, &coded_height);
  if (FAILED(hr)) return hr;
  UINT32 stride = 0;
  const bool has_stride = SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride));
  // The attribute is stored unsigned but holds a signed value: 0xFFFFF880 is -1920, a bottom-up
  // image. Such a stride, a zero or a missing one gives way to the coded width below.
  const auto signed_stride = static_cast<std::int32_t>(stride);
  MFVideoArea aperture{};
  UINT32 aperture_size = 0;
  const bool names_aperture = SUCCEEDED(type->GetBlob(
      MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&aperture), sizeof aperture, &aperture_size));
  // The sign checks come before the casts, as a negative extent would turn into a huge unsigned
  // number.
  const bool has_aperture = names_aperture && aperture_size == sizeof aperture && aperture.Area.cx > 0 &&
                            aperture.Area.cy > 0 && static_cast<UINT32>(aperture.Area.cx) <= coded_width &&
                            static_cast<UINT32>(aperture.Area.cy) <= coded_height;
  // After a new input type Wine's transform offers the new frame size with the previous stream's display
  // aperture (a landscape area in a portrait frame): with that type set, its decoder never gives a picture.
  // An aperture that does not fit its frame is no display area; the type goes without it, and the transform
  // names the stream's own with its stream change.
  if (names_aperture && !has_aperture) {
    hr = type->DeleteItem(MF_MT_MINIMUM_DISPLAY_APERTURE);
    if (FAILED(hr)) return hr;
  }
  hr = transform_->SetOutputType(0, type.Get(), 0);
  if (FAILED(hr)) return hr;
  MFT_OUTPUT_STREAM_INFO info{};
  hr = transform_->GetOutputStreamInfo(0, &info);
  if (FAILED(hr)) return hr;

  coded_height_ = coded_height;
  // The stride may exceed the width: rows of 1920 pixels can lie 2048 bytes apart.
  stride_ = has_stride && signed_stride > 0 ? static_cast<std::uint64_t>(signed_stride) : coded_width;
  if (has_aperture) {
    display_width_ = static_cast<std::uint32_t>(aperture.Area.cx);
    display_height_ = static_cast<std::uint32_t>(aperture.Area.cy);
  } else {
    // Without an aperture some transforms (Wine's) report only the macroblock-padded size: the rows beyond
    // the configured picture are padding, never picture.
    display_width_ = input_width > 0 ? std::min(coded_width, input_width) : coded_width;
    display_height_ = input_height > 0 ? std::min(coded_height, input_height) : coded_height;
  }
  // A transform that merely can provide samples is also left to do so; drain() then passes it
  // none.
  provides_samples_ =
      (info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES)) != 0;
  output_sample_size_ = info.cbSize;
  output_alignment_ = info.cbAlignment;
  return S_OK;
}

// Copies the unit into a buffer of its own, so the caller's bytes are not needed after the return.
// Pictures already handed to the callback stay delivered even when a later step fails.
HRESULT H264Decoder::feed_transform(std::span<const std::uint8_t> access_unit, std::int64_t sample_time,
                                    bool keyframe, const PictureCallback& callback) {
  // The upper bound keeps the cast to DWORD from cutting off the length.
  if (input_width_ == 0 || access_unit.empty() || access_unit.size() > std::numeric_limits<DWORD>::max()) {
    return E_INVALIDARG;
  }
  const auto length = static_cast<DWORD>(access_unit.size());
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = MFCreateMemoryBuffer(length, &buffer);
  if (FAILED(hr)) return hr;
  {
    // The inner scope ends the lock before the buffer goes to the transform.
    BufferLock lock;
    LockedBytes bytes;
    hr = lock_buffer(buffer.Get(), lock, bytes);
    if (FAILED(hr)) return hr;
    if (bytes.max_length < length) return E_UNEXPECTED;
    std::copy(access_unit.begin(), access_unit.end(), bytes.data);
  }
  // A new memory buffer reports a current length of 0; without this the transform would see no
  // data.
  hr = buffer->SetCurrentLength(length);
  ComPtr<IMFSample> sample;
  if (SUCCEEDED(hr)) hr = MFCreateSample(&sample);
  if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
  if (SUCCEEDED(hr)) hr = sample->SetSampleTime(sample_time);
  if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(static_cast<LONGLONG>(frame_duration_));
  if (SUCCEEDED(hr) && keyframe) hr = sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
  if (FAILED(hr)) return hr;

  hr = transform_->ProcessInput(0, sample.Get(), 0);
  // The transform refuses input while finished pictures wait inside it. Collecting them makes
  // room, and the same sample is offered once more; a second refusal is returned as a failure.
  if (hr == MF_E_NOTACCEPTING) {
    const HRESULT drained = drain(callback);
    if (FAILED(drained)) return drained;
    hr = transform_->ProcessInput(0, sample.Get(), 0);
  }
  if (FAILED(hr)) return hr;
  return drain(callback);
}

// Takes effect at the next configure(), even one with unchanged values, because restart_ bypasses
// its early return. That configure flushes, so pictures still held by the transform are lost.
// Before the first configure no restart is needed.
void H264Decoder::set_reordering(bool reordering) {
  if (reordering == reordering_) return;
  reordering_ = reordering;
  ComPtr<IMFAttributes> attributes;
  // A transform that keeps its mode (or has no attribute store) still reorders as the SPS says; only the
  // latency differs.
  if (SUCCEEDED(transform_->GetAttributes(&attributes))) {
    attributes->SetUINT32(CODECAPI_AVLowLatencyMode, reordering ? 0 : 1);
  }
  // A configured transform starts the stream anew (flush, input type) so that the new mode applies.
  restart_ = input_width_ != 0;
}

// Drops what the transform holds but keeps the types, so feeding can go on without another
// configure.
void H264Decoder::flush() {
  if (input_width_ != 0) transform_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
}

// Collects output until the transform asks for more input, which is the normal end and counts as
// success. One call may deliver no picture, one or several.
HRESULT H264Decoder::drain(const PictureCallback& callback) {
  for (;;) {
    // Each round gets a new sample, since a stream change in the round before may have altered the
    // size and alignment.
    ComPtr<IMFSample> own;
    if (!provides_samples_) {
      ComPtr<IMFMediaBuffer> buffer;
      // The function takes the alignment minus one: 16 bytes are passed as 15. An alignment of 0
      // or 1 asks for nothing special.
      HRESULT hr = output_alignment_ > 1
                       ? MFCreateAlignedMemoryBuffer(output_sample_size_, output_alignment_ - 1, &buffer)
                       : MFCreateMemoryBuffer(output_sample_size_, &buffer);
      if (SUCCEEDED(hr)) hr = MFCreateSample(&own);
      if (SUCCEEDED(hr)) hr = own->AddBuffer(buffer.Get());
      if (FAILED(hr)) return hr;
    }
    MFT_OUTPUT_DATA_BUFFER output{};
    output.dwStreamID = 0;
    output.pSample = own.Get();
    DWORD status = 0;
    const HRESULT hr = transform_->ProcessOutput(0, 1, &output, &status);
    // The events, and a sample that the transform made itself, come with a reference that is ours to release.
    const ComPtr<IMFCollection> events = adopt_reference(output.pEvents);
    // Adopting our own sample would release it twice, so it is told apart by its pointer. Both
    // references are taken over before the result is examined, so every return below releases
    // them.
    const ComPtr<IMFSample> result = output.pSample == own.Get() ? own : adopt_reference(output.pSample);
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
      // No picture came with this answer. The new layout must be in place before the next round
      // allocates its buffer and reads a picture.
      const HRESULT changed = set_output_type(input_width_, input_height_);
      if (FAILED(changed)) return changed;
      continue;
    }
    if (FAILED(hr)) return hr;
    if ((output.dwStatus & MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE) == 0 && result) {
      const HRESULT read = read_sample(result.Get(), callback);
      if (FAILED(read)) return read;
    }
  }
}

HRESULT H264Decoder::read_sample(IMFSample* sample, const PictureCallback& callback) {
  LONGLONG time = 0;
  // A sample without a time is still delivered, stamped 0.
  if (FAILED(sample->GetSampleTime(&time))) time = 0;
  ComPtr<IMFMediaBuffer> buffer;
  const HRESULT hr = sample->GetBufferByIndex(0, &buffer);
  if (FAILED(hr)) return hr;
  ComPtr<IMFDXGIBuffer> texture;
  // The buffer itself decides the path for each picture, so one in system memory is read as such
  // even when a device is set.
  if (SUCCEEDED(buffer.As(&texture))) return read_texture_picture(texture.Get(), time, callback);
  return read_memory_picture(buffer.Get(), time, callback);
}

// The visible size is rounded down to even because NV12 shares one chroma pair among 2x2 pixels:
// an aperture of 1279x719 yields 1278x718.
HRESULT H264Decoder::read_memory_picture(IMFMediaBuffer* buffer, std::int64_t time,
                                         const PictureCallback& callback) {
  // The lock is released however the callback ends, also when it throws.
  BufferLock lock;
  LockedBytes bytes;
  const HRESULT hr = lock_buffer(buffer, lock, bytes);
  if (FAILED(hr)) return hr;
  BYTE* const data = bytes.data;
  const DWORD current = bytes.current_length;
  // Computed in 64 bits, so a large stride cannot wrap the product and slip past the length check.
  const std::uint64_t y_size = static_cast<std::uint64_t>(coded_height_) * stride_;
  if (y_size > current) return MF_E_BUFFERTOOSMALL;
  // The chroma plane follows the coded rows, which may be more than the picture shows.
  const olvo::nv12::Planes planes =
      olvo::nv12::planes_in(std::span<const std::uint8_t>(data, current), stride_, coded_height_,
                            display_width_ & ~1u, std::min(coded_height_, display_height_) & ~1u);
  callback(planes, time);
  return S_OK;
}

// The CPU cannot map a decoder's own texture, so the picture is copied into a staging texture
// first and read from there.
HRESULT H264Decoder::read_texture_picture(IMFDXGIBuffer* buffer, std::int64_t time,
                                          const PictureCallback& callback) {
  ComPtr<ID3D11Texture2D> texture;
  HRESULT hr = buffer->GetResource(IID_PPV_ARGS(&texture));
  UINT subresource = 0;
  // Decoders commonly keep their pictures as slices of one texture array; the index says which
  // slice holds this one.
  if (SUCCEEDED(hr)) hr = buffer->GetSubresourceIndex(&subresource);
  if (FAILED(hr)) return hr;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  if (desc.Format != DXGI_FORMAT_NV12) return MF_E_INVALIDMEDIATYPE;
  if (!device_ || !context_) return E_UNEXPECTED;
  D3D11_TEXTURE2D_DESC staging_desc{};
  if (staging_) staging_->GetDesc(&staging_desc);
  // One staging texture serves all pictures of the same size; it is made at the first picture and
  // again whenever the size changes.
  if (!staging_ || staging_desc.Width != desc.Width || staging_desc.Height != desc.Height) {
    staging_.Reset();
    D3D11_TEXTURE2D_DESC wanted{};
    wanted.Width = desc.Width;
    wanted.Height = desc.Height;
    wanted.MipLevels = 1;
    wanted.ArraySize = 1;
    wanted.Format = DXGI_FORMAT_NV12;
    wanted.SampleDesc.Count = 1;
    wanted.Usage = D3D11_USAGE_STAGING;
    wanted.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    hr = device_->CreateTexture2D(&wanted, nullptr, &staging_);
    if (FAILED(hr)) return hr;
  }
  // A null box copies the whole slice, padding included. Copy and map go through the same
  // immediate context, so the map sees the finished copy.
  context_->CopySubresourceRegion(staging_.Get(), 0, 0, 0, 0, texture.Get(), subresource, nullptr);
  // Unmapped however the callback ends, also when it throws. The staging texture is a member, so it outlives
  // the map.
  D3D11_MAPPED_SUBRESOURCE mapped{};
  TextureMap map;
  hr = map_texture(context_.Get(), staging_.Get(), 0, D3D11_MAP_READ, map, mapped);
  if (FAILED(hr)) return hr;
  // An NV12 texture's chroma rows follow its luma rows at the same pitch: half as many again.
  const olvo::nv12::Planes planes = olvo::nv12::planes_in(
      std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped.pData),
                                    olvo::nv12_bytes(mapped.RowPitch, desc.Height)),
      mapped.RowPitch, desc.Height, std::min<std::uint32_t>(desc.Width, display_width_) & ~1u,
      std::min<std::uint32_t>(desc.Height, display_height_) & ~1u);
  // Counted before the callback runs, so a picture whose callback throws is included.
  ++texture_pictures_;
  callback(planes, time);
  return S_OK;
}

}  // namespace olvo::feeder
