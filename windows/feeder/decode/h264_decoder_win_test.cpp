#include "feeder/decode/h264_decoder.h"

#include "feeder/camera/vcam_writer.h"
#include "feeder/testing/child_process.h"
#include "shared/clock.h"
#include "shared/com_adopt_win.h"
#include "shared/h264/annex_b.h"
#include "shared/h264/h264_sps.h"
#include "shared/media_locks_win.h"
#include "shared/text.h"
#include "stamp/access_units.h"
#include "stamp/stamp.h"

#include <mfapi.h>
#include <mferror.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace olvo::feeder {
namespace {

using Microsoft::WRL::ComPtr;

struct MediaFoundation {
  MediaFoundation() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
  }
  ~MediaFoundation() {
    MFShutdown();
    CoUninitialize();
  }
};

struct OutputFormat {
  UINT32 width;
  UINT32 height;
  INT32 stride;           // 0: no MF_MT_DEFAULT_STRIDE
  UINT32 aperture_width;  // 0: no display aperture
  UINT32 aperture_height;
};

// A memory buffer that counts its locks: Lock and Unlock pass through to the buffer it wraps.
class CountingBuffer final : public IMFMediaBuffer {
 public:
  explicit CountingBuffer(ComPtr<IMFMediaBuffer> inner) : inner_(std::move(inner)) {}

  int locks = 0;   // Lock calls that succeeded
  int locked = 0;  // locks not yet undone by Unlock

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFMediaBuffer)) {
      *out = static_cast<IMFMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP Lock(BYTE** data, DWORD* max, DWORD* current) override {
    const HRESULT hr = inner_->Lock(data, max, current);
    if (SUCCEEDED(hr)) {
      ++locks;
      ++locked;
    }
    return hr;
  }
  STDMETHODIMP Unlock() override {
    --locked;
    return inner_->Unlock();
  }
  STDMETHODIMP GetCurrentLength(DWORD* length) override { return inner_->GetCurrentLength(length); }
  STDMETHODIMP SetCurrentLength(DWORD length) override { return inner_->SetCurrentLength(length); }
  STDMETHODIMP GetMaxLength(DWORD* length) override { return inner_->GetMaxLength(length); }

 private:
  ULONG refs_ = 1;
  ComPtr<IMFMediaBuffer> inner_;
};

// A stand-in for the system's H.264 transform whose pictures come out late: an accepted input is decoded only
// when the next input arrives, and while a decoded picture waits to be collected further input is refused
// (MF_E_NOTACCEPTING). A picture is an NV12 buffer whose every luma byte is the picture's number. Output
// samples are the caller's, as with Wine's transform.
class FakeTransform final : public IMFTransform {
 public:
  std::vector<OutputFormat> formats;  // the first ProcessOutput announces formats[0] by a stream change
  std::size_t change_after = 0;       // after this many pictures, switch to the next format (0: never)
  bool short_buffers = false;         // report a buffer shorter than the luma plane

  std::vector<std::string> calls;
  int apertures_set = 0;  // output types set with a display aperture
  int accepted = 0;
  int refused = 0;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFTransform)) {
      *out = static_cast<IMFTransform*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IMFTransform
  STDMETHODIMP GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
    const OutputFormat& f = format();
    *info = {};
    info->cbSize = static_cast<DWORD>(olvo::nv12_bytes(static_cast<std::uint32_t>(pitch(f)), f.height));
    info->cbAlignment = 16;
    return S_OK;
  }
  STDMETHODIMP GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  STDMETHODIMP DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
    // A YUY2 type first, so that the decoder has to look for NV12.
    if (index > 1) return MF_E_NO_MORE_TYPES;
    const OutputFormat& f = format();
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(&t);
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, index == 0 ? MFVideoFormat_YUY2 : MFVideoFormat_NV12);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, f.width, f.height);
    if (f.stride != 0) t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(f.stride));
    if (f.aperture_width != 0) {
      MFVideoArea area{};
      area.Area.cx = static_cast<LONG>(f.aperture_width);
      area.Area.cy = static_cast<LONG>(f.aperture_height);
      t->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof area);
    }
    *type = t.Detach();
    return S_OK;
  }
  STDMETHODIMP SetInputType(DWORD, IMFMediaType* type, DWORD) override {
    UINT32 w = 0;
    UINT32 h = 0;
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
    calls.push_back("input " + std::to_string(w) + "x" + std::to_string(h));
    return fail_input_type ? E_FAIL : S_OK;
  }
  STDMETHODIMP SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    calls.push_back(subtype == MFVideoFormat_NV12 ? "output NV12" : "output other");
    UINT32 size = 0;
    if (SUCCEEDED(type->GetBlobSize(MF_MT_MINIMUM_DISPLAY_APERTURE, &size))) ++apertures_set;
    return S_OK;
  }
  STDMETHODIMP GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHODIMP ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
  STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
    switch (message) {
      case MFT_MESSAGE_COMMAND_FLUSH:
        calls.push_back("flush");
        decoding_.clear();
        decoded_.clear();
        break;
      case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        calls.push_back("begin");
        break;
      case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        calls.push_back("start");
        break;
      default:
        calls.push_back("other message");
        break;
    }
    return S_OK;
  }
  STDMETHODIMP ProcessInput(DWORD, IMFSample* sample, DWORD) override {
    for (LONGLONG t : decoding_) decoded_.push_back(t);
    decoding_.clear();
    if (!decoded_.empty()) {
      ++refused;
      return MF_E_NOTACCEPTING;
    }
    LONGLONG time = 0;
    sample->GetSampleTime(&time);
    decoding_.push_back(time);
    ++accepted;
    return S_OK;
  }
  STDMETHODIMP ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
    *status = 0;
    if (count != 1 || buffers[0].pSample == nullptr) return E_INVALIDARG;
    if (!announced_ || (change_after != 0 && produced_ == change_after && format_index_ == 0)) {
      if (announced_) ++format_index_;
      announced_ = true;
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    if (decoded_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    const LONGLONG time = decoded_.front();
    decoded_.pop_front();
    ++produced_;
    const OutputFormat& f = format();
    ComPtr<IMFMediaBuffer> buffer;
    buffers[0].pSample->GetBufferByIndex(0, &buffer);
    DWORD max = 0;
    {
      BufferLock lock;
      LockedBytes bytes;
      lock_buffer(buffer.Get(), lock, bytes);
      max = bytes.max_length;
      const std::size_t y_size = f.height * pitch(f);
      std::fill(bytes.data, bytes.data + y_size, static_cast<BYTE>(produced_));
      std::fill(bytes.data + y_size, bytes.data + max, BYTE{128});
    }
    const std::size_t y_size = f.height * pitch(f);
    buffer->SetCurrentLength(short_buffers ? static_cast<DWORD>(y_size - 1) : max);
    buffers[0].pSample->SetSampleTime(time);
    if (count_locks) {
      // The decoder then reads the picture through a buffer that counts its locks.
      counted = adopt_reference(new CountingBuffer(buffer));
      buffers[0].pSample->RemoveAllBuffers();
      buffers[0].pSample->AddBuffer(counted.Get());
    }
    return S_OK;
  }

  bool fail_input_type = false;
  bool count_locks = false;        // hand the pictures out in CountingBuffers
  ComPtr<CountingBuffer> counted;  // the last of them

 private:
  const OutputFormat& format() const { return formats[format_index_]; }
  static std::size_t pitch(const OutputFormat& f) {
    return f.stride > 0 ? static_cast<std::size_t>(f.stride) : f.width;
  }

  ULONG refs_ = 1;
  std::deque<LONGLONG> decoding_;
  std::deque<LONGLONG> decoded_;
  std::size_t format_index_ = 0;
  std::size_t produced_ = 0;
  bool announced_ = false;
};

struct Picture {
  std::uint32_t width;
  std::uint32_t height;
  std::size_t pitch;
  std::size_t y_size;
  std::uint8_t first_luma;
  std::uint8_t last_luma;
  std::int64_t time;
};

class Harness {
 public:
  explicit Harness(std::vector<OutputFormat> formats) : fake(new FakeTransform) {
    fake->formats = std::move(formats);
    ComPtr<IMFTransform> transform = adopt_reference<IMFTransform>(fake);
    fake->AddRef();  // the harness keeps looking at it
    decoder = H264Decoder::adopt(transform);
  }
  ~Harness() {
    decoder.reset();
    fake->Release();
  }
  HRESULT feed(std::int64_t time) {
    const std::uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88};
    return hresult_of(decoder->feed(unit, time, false, [&](const nv12::Planes& p, std::int64_t t) {
      pictures.push_back({p.width, p.height, p.luma_pitch, p.luma.size(), p.luma.front(),
                          p.luma[(p.height - 1) * p.luma_pitch + p.width - 1], t});
    }));
  }

  FakeTransform* fake;
  std::shared_ptr<H264Decoder> decoder;
  std::vector<Picture> pictures;
};

TEST(H264Decoder, LateTransformDeliversEveryPictureOnceInOrder) {
  MediaFoundation mf;
  Harness h({{1920, 1088, 0, 0, 0}});
  ASSERT_EQ(hresult_of(h.decoder->configure(1920, 1080, 30)), S_OK);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(h.feed(i * 333'333), S_OK) << i;
  // Every refused input was drained and offered again; the last one is still inside the transform.
  EXPECT_EQ(h.fake->accepted, 10);
  EXPECT_EQ(h.fake->refused, 9);
  ASSERT_EQ(h.pictures.size(), 9u);
  for (std::size_t i = 0; i < h.pictures.size(); ++i) {
    EXPECT_EQ(h.pictures[i].time, static_cast<std::int64_t>(i) * 333'333);
    EXPECT_EQ(h.pictures[i].first_luma, i + 1);
    // No display aperture: the padded coded rows are cut to the configured height.
    EXPECT_EQ(h.pictures[i].width, 1920u);
    EXPECT_EQ(h.pictures[i].height, 1080u);
    EXPECT_EQ(h.pictures[i].pitch, 1920u);
  }
}

TEST(H264Decoder, StreamChangeInsideADrainAppliesTheNewLayout) {
  MediaFoundation mf;
  Harness h({{1920, 1088, 2048, 0, 0}, {1280, 736, 0, 1279, 719}});
  h.fake->change_after = 3;
  ASSERT_EQ(hresult_of(h.decoder->configure(1920, 1080, 30)), S_OK);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(h.feed(i), S_OK) << i;
  ASSERT_EQ(h.pictures.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(h.pictures[i].pitch, 2048u);
    EXPECT_EQ(h.pictures[i].width, 1920u);
    EXPECT_EQ(h.pictures[i].height, 1080u);
    EXPECT_EQ(h.pictures[i].y_size, 2048u * 1088u);
  }
  for (std::size_t i = 3; i < 6; ++i) {
    // Without a stride the coded width is the pitch; odd aperture sizes round down to even.
    EXPECT_EQ(h.pictures[i].pitch, 1280u);
    EXPECT_EQ(h.pictures[i].width, 1278u);
    EXPECT_EQ(h.pictures[i].height, 718u);
    EXPECT_EQ(h.pictures[i].last_luma, i + 1);
  }
  // Each negotiation picked NV12 over the YUY2 type offered first.
  EXPECT_EQ(std::count(h.fake->calls.begin(), h.fake->calls.end(), "output NV12"), 3);
  EXPECT_EQ(std::count(h.fake->calls.begin(), h.fake->calls.end(), "output other"), 0);
}

TEST(H264Decoder, ConfigureTouchesTheTransformOnlyOnAChange) {
  MediaFoundation mf;
  Harness h({{1920, 1088, 0, 1920, 1080}});
  ASSERT_EQ(hresult_of(h.decoder->configure(1920, 1080, 30)), S_OK);
  EXPECT_EQ(h.fake->calls, (std::vector<std::string>{"input 1920x1080", "output NV12", "begin", "start"}));
  h.fake->calls.clear();
  ASSERT_EQ(hresult_of(h.decoder->configure(1920, 1080, 30)), S_OK);
  EXPECT_TRUE(h.fake->calls.empty());
  struct Change {
    std::uint32_t width, height, rate;
  };
  for (const Change c : {Change{1920, 1080, 60}, Change{1280, 1080, 60}, Change{1280, 720, 60}}) {
    h.fake->calls.clear();
    ASSERT_EQ(hresult_of(h.decoder->configure(c.width, c.height, c.rate)), S_OK);
    EXPECT_EQ(h.fake->calls, (std::vector<std::string>{
                                 "flush", "input " + std::to_string(c.width) + "x" + std::to_string(c.height),
                                 "output NV12"}));
  }
  // A failed configure keeps the old values, so the same request tries again.
  h.fake->fail_input_type = true;
  EXPECT_EQ(hresult_of(h.decoder->configure(1920, 1080, 30)), E_FAIL);
  h.fake->fail_input_type = false;
  h.fake->calls.clear();
  ASSERT_EQ(hresult_of(h.decoder->configure(1920, 1080, 30)), S_OK);
  EXPECT_EQ(h.fake->calls.size(), 3u);
}

TEST(H264Decoder, APictureCallbackThatThrowsLeavesTheBufferUnlocked) {
  MediaFoundation mf;
  Harness h({{640, 480, 0, 0, 0}});
  h.fake->count_locks = true;
  ASSERT_EQ(hresult_of(h.decoder->configure(640, 480, 30)), S_OK);
  ASSERT_EQ(h.feed(0), S_OK);  // held back by the transform
  const std::uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88};
  EXPECT_THROW(
      hresult_of(h.decoder->feed(unit, 1, false,
                      [](const nv12::Planes&, std::int64_t) { throw std::runtime_error("picture"); })),
      std::runtime_error);
  ASSERT_TRUE(h.fake->counted);
  EXPECT_EQ(h.fake->counted->locks, 1);
  EXPECT_EQ(h.fake->counted->locked, 0);
  // The decoder goes on: the next picture is read (and unlocked) as usual.
  ASSERT_EQ(h.feed(2), S_OK);
  ASSERT_EQ(h.feed(3), S_OK);
  ASSERT_EQ(h.pictures.size(), 1u);
  EXPECT_EQ(h.pictures[0].time, 2);
  EXPECT_EQ(h.fake->counted->locks, 1);
  EXPECT_EQ(h.fake->counted->locked, 0);
}

TEST(H264Decoder, RefusesWhatItCannotFeedOrRead) {
  MediaFoundation mf;
  Harness h({{640, 480, 0, 0, 0}});
  EXPECT_EQ(h.feed(0), E_INVALIDARG);  // not configured
  ASSERT_EQ(hresult_of(h.decoder->configure(640, 480, 30)), S_OK);
  bool called = false;
  EXPECT_EQ(hresult_of(h.decoder->feed({}, 0, true, [&](const nv12::Planes&, std::int64_t) { called = true; })),
            E_INVALIDARG);
  EXPECT_FALSE(called);
  EXPECT_EQ(h.fake->accepted, 0);
  h.fake->short_buffers = true;
  ASSERT_EQ(h.feed(1), S_OK);
  EXPECT_EQ(h.feed(2), MF_E_BUFFERTOOSMALL);
  EXPECT_TRUE(h.pictures.empty());
}

TEST(H264Decoder, AnApertureLargerThanItsFrameIsNoDisplayArea) {
  // Wine's transform, after a new input type, offers the portrait frame with the landscape stream's
  // aperture; set as offered, its decoder gives no picture.
  MediaFoundation mf;
  Harness h({{1088, 1920, 0, 1920, 1080}});
  ASSERT_EQ(hresult_of(h.decoder->configure(1080, 1920, 30)), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(h.feed(i), S_OK);
  EXPECT_EQ(h.fake->apertures_set, 0);
  ASSERT_EQ(h.pictures.size(), 2u);
  EXPECT_EQ(h.pictures[0].width, 1080u);
  EXPECT_EQ(h.pictures[0].height, 1920u);
  EXPECT_EQ(h.pictures[0].pitch, 1088u);
}

// Access units of an Annex B file in which each begins with an access unit delimiter.
std::vector<std::vector<std::uint8_t>> read_access_units(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return stamp::access_units({(std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()});
}

// Feeds a stamped stream picture by picture and returns the stamps of the pictures that came out, after
// checking each one's size and sample time.
// With `own_times` each picture must carry the sample time it was fed with; a reconfigured transform may
// stamp its own (Wine's counts on from the previous stream's times).
std::vector<std::uint32_t> decode_stamps(H264Decoder& decoder, const char* path, std::uint32_t width,
                                         std::uint32_t height, bool own_times = true) {
  const auto units = read_access_units(path);
  EXPECT_FALSE(units.empty()) << path;
  std::vector<std::uint32_t> stamps;
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(hresult_of(decoder.configure(width, height, 30)), S_OK);
    const HRESULT hr =
        hresult_of(decoder.feed(units[i], static_cast<std::int64_t>(i) * 333'333, stamp::is_idr(units[i]),
                     [&](const nv12::Planes& p, std::int64_t time) {
                       EXPECT_EQ(p.width, width);
                       EXPECT_EQ(p.height, height);
                       const auto stamp = stamp::read_stamp(p);
                       ASSERT_TRUE(stamp) << "picture " << stamps.size();
                       if (own_times) {
                         EXPECT_EQ(time, static_cast<std::int64_t>(*stamp) * 333'333);
                       }
                       stamps.push_back(*stamp);
                     }));
    EXPECT_EQ(hr, S_OK) << "access unit " << i;
  }
  return stamps;
}

void expect_in_order_from_zero(const std::vector<std::uint32_t>& stamps, std::size_t fed) {
  // Wine's transform keeps the last pictures to itself (up to 15); Windows' gives them all.
  EXPECT_GE(stamps.size() + 15, fed);
  EXPECT_LE(stamps.size(), fed);
  for (std::size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], i);
}

TEST(H264Decoder, DecodesStampedStreamsIntoEveryPictureInOrder) {
  MediaFoundation mf;
  // Both coded sizes are padded to whole macroblocks: 1088 rows, then 1088 columns. Each stream gets a
  // decoder of its own here; one decoder that follows the stream into a new size is tested below.
  const auto landscape = H264Decoder::create(DecoderKind::software, L"");
  ASSERT_TRUE(landscape);
  expect_in_order_from_zero(decode_stamps(*landscape, OLVO_STAMPED_LANDSCAPE, 1920, 1080), 45);
  const auto portrait = H264Decoder::create(DecoderKind::software, L"");
  ASSERT_TRUE(portrait);
  expect_in_order_from_zero(decode_stamps(*portrait, OLVO_STAMPED_PORTRAIT, 1080, 1920), 30);
}

// The NAL units of an access unit, each behind a four-byte start code as the phone test peer writes them.
std::vector<std::span<const std::uint8_t>> nal_units(const std::vector<std::uint8_t>& unit) {
  std::vector<std::span<const std::uint8_t>> nals;
  std::size_t i = 0;
  while (i + 4 < unit.size()) {
    std::size_t next = i + 4;
    while (next + 3 < unit.size() &&
           !(unit[next] == 0 && unit[next + 1] == 0 && unit[next + 2] == 0 && unit[next + 3] == 1)) {
      ++next;
    }
    if (next + 3 >= unit.size()) next = unit.size();
    nals.emplace_back(unit.data() + i + 4, next - i - 4);
    i = next;
  }
  return nals;
}

// An access unit with its SPS as the session hands it to the decoder: rewritten to declare no reordering
// unless that would be a false promise.
std::vector<std::uint8_t> as_the_session_sends(const std::vector<std::uint8_t>& unit) {
  std::vector<std::uint8_t> out;
  for (const auto nal : nal_units(unit)) {
    const auto rewritten = olvo::h264::rewrite_sps(nal);
    olvo::h264::append_annex_b(rewritten ? std::span<const std::uint8_t>(*rewritten) : nal, out);
  }
  return out;
}

// Decodes the reordered stream (x264 with two B-frames: pictures come in decoding order and the SPS
// declares the reordering) as the session hands it over and checks that every picture comes out once, in the
// order it was captured, but for the last ones: Wine's transform keeps up to 15 to itself, and a decoder that
// reorders holds back as many as the SPS declares. Returns how many came out.
std::size_t expect_reordered_stream_in_display_order(H264Decoder& decoder) {
  const auto units = read_access_units(OLVO_STAMPED_REORDERED);
  EXPECT_EQ(units.size(), 265u);
  std::vector<std::uint32_t> stamps;
  const auto picture = [&](const nv12::Planes& p, std::int64_t) {
    EXPECT_EQ(p.width, 1280u);
    EXPECT_EQ(p.height, 720u);
    const auto stamp = stamp::read_stamp(p);
    ASSERT_TRUE(stamp) << "picture " << stamps.size();
    stamps.push_back(*stamp);
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(hresult_of(decoder.configure(1280, 720, 30)), S_OK);
    const auto unit = as_the_session_sends(units[i]);
    const HRESULT hr =
        hresult_of(decoder.feed(unit, static_cast<std::int64_t>(i) * 333'333, stamp::is_idr(unit), picture));
    EXPECT_EQ(hr, S_OK) << "access unit " << i;
    if (FAILED(hr)) break;
  }
  const auto sps = olvo::h264::parse_sps(nal_units(units.at(0)).at(1));  // after the delimiter
  EXPECT_TRUE(sps);
  if (sps) {
    EXPECT_GE(stamps.size() + 15 + sps->max_num_reorder_frames, units.size());
  }
  for (std::size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], i);
  return stamps.size();
}

TEST(H264Decoder, ReorderedStreamDecodesIntoEveryPictureInDisplayOrder) {
  MediaFoundation mf;
  const auto decoder = H264Decoder::create(DecoderKind::software, L"");
  ASSERT_TRUE(decoder);
  expect_reordered_stream_in_display_order(*decoder);
  EXPECT_EQ(decoder->texture_pictures(), 0u);
}

TEST(H264Decoder, HardwarePathDecodesFarPastTheTransformsSamplePool) {
  // The transform hands out its textures from a pool of its own (10 samples in Wine's); a picture whose
  // sample keeps one reference too many never goes back to it, and decoding stops once the pool is dry
  // (MF_E_SAMPLEALLOCATOR_EMPTY). Every picture here comes as a texture on the decoder's own D3D11 device and
  // is read through the staging copy.
  MediaFoundation mf;
  const auto landscape = H264Decoder::create(DecoderKind::hardware, L"");
  ASSERT_TRUE(landscape);
  EXPECT_EQ(landscape->description().rfind(L"hardware, ", 0), 0u);
  const auto stamps = decode_stamps(*landscape, OLVO_STAMPED_LANDSCAPE, 1920, 1080);
  expect_in_order_from_zero(stamps, 45);
  EXPECT_EQ(landscape->texture_pictures(), stamps.size());
  const auto reordered = H264Decoder::create(DecoderKind::hardware, L"");
  ASSERT_TRUE(reordered);
  const std::size_t pictures = expect_reordered_stream_in_display_order(*reordered);
  EXPECT_GT(pictures, 200u);
  EXPECT_EQ(reordered->texture_pictures(), pictures);
}

TEST(H264Decoder, OneDecoderFollowsAPhoneTurnedMidStream) {
  // Landscape, portrait, landscape again through one decoder, in software and on the GPU: the pictures after
  // each reconfiguration (flush, input type, output type) come in the new size, every one in order.
  MediaFoundation mf;
  for (const DecoderKind kind : {DecoderKind::software, DecoderKind::hardware}) {
    SCOPED_TRACE(kind == DecoderKind::software ? "software" : "hardware");
    const auto decoder = H264Decoder::create(kind, L"");
    ASSERT_TRUE(decoder);
    expect_in_order_from_zero(decode_stamps(*decoder, OLVO_STAMPED_LANDSCAPE, 1920, 1080), 45);
    expect_in_order_from_zero(decode_stamps(*decoder, OLVO_STAMPED_PORTRAIT, 1080, 1920, false), 30);
    expect_in_order_from_zero(decode_stamps(*decoder, OLVO_STAMPED_LANDSCAPE, 1920, 1080, false), 45);
  }
}

struct Discard final : OutputSink {
  void write(std::string_view) override {}
};

TEST(H264Decoder, DecodedPicturesReachTheCameraInAnotherProcess) {
  // The decode thread's path: each picture copied into a camera slot in one camera frame and published;
  // the camera's side reads every frame's stamp back.
  MediaFoundation mf;
  test_support::SectionReaderProcess reader(L"camera --stamped --frames 20 --seconds 30");
  ASSERT_TRUE(reader.started());
  ASSERT_EQ(reader.line(), "ready");
  Discard quiet;
  VcamWriter camera(Console{&quiet, &quiet});
  const auto decoder = H264Decoder::create(DecoderKind::software, L"");
  ASSERT_TRUE(decoder);
  const auto units = read_access_units(OLVO_STAMPED_LANDSCAPE);
  std::size_t published = 0;
  for (std::size_t i = 0; i < units.size() && published < 20; ++i) {
    ASSERT_EQ(hresult_of(decoder->configure(1920, 1080, 30)), S_OK);
    ASSERT_EQ(hresult_of(decoder->feed(units[i], static_cast<std::int64_t>(i) * 333'333, stamp::is_idr(units[i]),
                            [&](const nv12::Planes& p, std::int64_t time) {
                              const std::uint64_t number = static_cast<std::uint64_t>(time / 333'333);
                              {
                                CameraFrame frame(camera);
                                ASSERT_TRUE(frame.open(olvo::now_us()));
                                ASSERT_TRUE(nv12::copy_into(p, frame.begin(), kExchangeFrame));
                                frame.publish({number, 0, olvo::now_us(), false}, true);
                              }
                              ++published;
                              EXPECT_EQ(reader.line(), "frame " + std::to_string(number) + " ok");
                            })),
              S_OK);
  }
  EXPECT_EQ(published, 20u);
  EXPECT_EQ(reader.finish_lines(), 0u);
}

TEST(H264Decoder, HardwarePathFailsWithItsMessages) {
  MediaFoundation mf;
  // Wine 8's transform is not D3D11-aware; Wine 10's and Windows' are, so there this makes a device.
  testing::internal::CaptureStderr();
  const auto decoder = H264Decoder::create(DecoderKind::hardware, L"");
  const std::string printed = testing::internal::GetCapturedStderr();
  if (decoder) {
    EXPECT_EQ(decoder->description().rfind(L"hardware, ", 0), 0u);
  } else {
    EXPECT_EQ(printed, "the H.264 decoder cannot use D3D11; try --software\n");
  }
  const auto software = H264Decoder::create(DecoderKind::software, L"");
  ASSERT_TRUE(software);
  EXPECT_EQ(software->description(), L"software");
}

std::vector<std::wstring> hardware_adapters(IDXGIFactory1* factory) {
  std::vector<std::wstring> names;
  ComPtr<IDXGIAdapter1> adapter;
  for (UINT i = 0; factory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; ++i) {
    DXGI_ADAPTER_DESC1 desc{};
    if (SUCCEEDED(adapter->GetDesc1(&desc)) && (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) == 0) {
      names.emplace_back(desc.Description);
    }
    adapter.Reset();
  }
  return names;
}

TEST(H264Decoder, GpuIsChosenByAnyCaseOfAPartOfItsName) {
  ComPtr<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
  const std::vector<std::wstring> names = hardware_adapters(factory.Get());
  if (names.empty()) GTEST_SKIP() << "no hardware adapter (no display)";

  // The middle of the first adapter's name, in capitals.
  std::wstring part = names[0].substr(names[0].size() / 4, std::max<std::size_t>(names[0].size() / 2, 1));
  CharUpperBuffW(part.data(), static_cast<DWORD>(part.size()));
  ComPtr<IDXGIAdapter1> found;
  ASSERT_EQ(find_gpu_by_name(factory.Get(), part, &found), S_OK);
  DXGI_ADAPTER_DESC1 desc{};
  found->GetDesc1(&desc);
  EXPECT_EQ(std::wstring(desc.Description), names[0]);

  std::string list;
  for (const std::wstring& n : names) list += (list.empty() ? "" : ", ") + olvo::to_utf8(n);
  testing::internal::CaptureStderr();
  ComPtr<IDXGIAdapter1> none;
  EXPECT_EQ(find_gpu_by_name(factory.Get(), L"No Such GPU", &none), DXGI_ERROR_NOT_FOUND);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "no GPU's name contains \"No Such GPU\"; the GPUs are: " + list + "\n");
  EXPECT_FALSE(none);
}

// The names of the hardware adapters, from a factory of their own.
std::vector<std::wstring> hardware_adapter_names() {
  ComPtr<IDXGIFactory1> factory;
  EXPECT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
  return factory ? hardware_adapters(factory.Get()) : std::vector<std::wstring>{};
}

TEST(H264Decoder, DeviceForANamedGpuCarriesItsDescription) {
  MediaFoundation mf;
  const std::vector<std::wstring> names = hardware_adapter_names();
  if (names.empty()) GTEST_SKIP() << "no hardware adapter (no display)";
  Harness h({{640, 480, 0, 0, 0}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(h.decoder->create_d3d11_device(L"no such gpu"), DXGI_ERROR_NOT_FOUND);
  testing::internal::GetCapturedStderr();
  const HRESULT hr = h.decoder->create_d3d11_device(to_lower(names[0]));
  EXPECT_EQ(h.decoder->description(), L"hardware, " + names[0] + L" (--gpu)");
  EXPECT_EQ(hr, S_OK);
}

TEST(H264Decoder, HardwareDecoderOnANamedGpuDecodesThroughItsTextures) {
  MediaFoundation mf;
  const std::vector<std::wstring> names = hardware_adapter_names();
  if (names.empty()) GTEST_SKIP() << "no hardware adapter (no display)";
  const auto decoder = H264Decoder::create(DecoderKind::hardware, to_lower(names.back()));
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->description(), L"hardware, " + names.back() + L" (--gpu)");
  const auto stamps = decode_stamps(*decoder, OLVO_STAMPED_PORTRAIT, 1080, 1920);
  expect_in_order_from_zero(stamps, 30);
  EXPECT_EQ(decoder->texture_pictures(), stamps.size());
}

}  // namespace
}  // namespace olvo::feeder
