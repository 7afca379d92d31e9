#pragma once
// How the camera's benchmarks start a stream, and what they read back from the samples a stream delivers: the
// frame number stamped into the picture, the sample carried by an MEMediaSample event, and a percentile of
// the measured times.
#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shared/media_locks_win.h"
#include "shared/sections/exchange_layout.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"
#include "stamp/stamp.h"
#include "vcam/media_stream.h"
#include "vcam/offered_types.h"

namespace olvo::vcam::bench {

inline std::optional<std::uint32_t> stamp_of(IMFSample* sample, const OfferedType& type) {
  Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
  Microsoft::WRL::ComPtr<IMF2DBuffer> buffer2d;
  if (FAILED(sample->GetBufferByIndex(0, &buffer)) || FAILED(buffer.As(&buffer2d))) return {};
  BYTE* first = nullptr;
  LONG pitch = 0;
  olvo::Buffer2DLock lock;
  if (FAILED(olvo::lock_2d(buffer2d.Get(), lock, &first, &pitch))) return {};
  return olvo::stamp::read_stamp_plane(first, static_cast<std::size_t>(pitch), type.format.pixel_bytes(),
                                       type.format.width, type.format.height);
}

inline Microsoft::WRL::ComPtr<IMFSample> sample_of(IMFMediaEvent* event) {
  MediaEventType kind = MEUnknown;
  event->GetType(&kind);
  if (kind != MEMediaSample) return nullptr;
  PROPVARIANT value;
  PropVariantInit(&value);
  event->GetValue(&value);
  Microsoft::WRL::ComPtr<IMFSample> sample;
  if (value.vt == VT_UNKNOWN && value.punkVal) value.punkVal->QueryInterface(IID_PPV_ARGS(&sample));
  PropVariantClear(&value);
  return sample;
}

// A stream of the offered type at `row`, running on its own named objects, with its first sample taken (that
// sample's request makes the camera create the exchange section). Null when the stream cannot be made.
inline Microsoft::WRL::ComPtr<MediaStream> start_stream(std::size_t row, const ExchangeNames& names) {
  Microsoft::WRL::ComPtr<MediaStream> stream;
  if (FAILED(make_object(stream, nullptr, DWORD{0}, names))) return nullptr;
  Microsoft::WRL::ComPtr<IMFMediaTypeHandler> handler;
  Microsoft::WRL::ComPtr<IMFMediaType> media_type;
  stream->descriptor()->GetMediaTypeHandler(&handler);
  handler->GetMediaTypeByIndex(static_cast<DWORD>(row), &media_type);
  handler->SetCurrentMediaType(media_type.Get());
  stream->SetStreamState(MF_STREAM_STATE_RUNNING);
  Microsoft::WRL::ComPtr<IMFMediaEvent> event;
  stream->GetEvent(0, &event);  // MEStreamStarted
  stream->RequestSample(nullptr);
  stream->GetEvent(0, &event);  // the first sample creates the section
  return stream;
}

// The writer's side of a running stream's exchange objects, as olvo-feeder opens them; empty members when one
// of them cannot be opened.
struct WriterSide {
  olvo::UniqueHandle section;
  olvo::UniqueHandle frame_ready;
  olvo::UniqueView view;

  bool ok() const { return view && frame_ready; }
  std::span<std::uint8_t> bytes() const {
    return {static_cast<std::uint8_t*>(view.get()), olvo::ExchangeLayout::kSectionSize};
  }
};

inline WriterSide open_writer_side(const ExchangeNames& names) {
  WriterSide side;
  side.section.reset(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, names.section.c_str()));
  side.frame_ready.reset(OpenEventW(EVENT_MODIFY_STATE, FALSE, names.frame_ready.c_str()));
  side.view.reset(MapViewOfFile(side.section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                olvo::ExchangeLayout::kSectionSize));
  return side;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace olvo::vcam::bench
