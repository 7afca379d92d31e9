#include "vcam/media_stream.h"

#include <mfapi.h>
#include <mferror.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "shared/media_locks_win.h"
#include "shared/pictures/nv12_pictures.h"
#include "shared/sections/exchange_layout.h"
#include "shared/text.h"
#include "shared/unique_view.h"
#include "stamp/stamp.h"
#include "vcam/media_type.h"
#include "vcam/sample_fill.h"
#include "vcam/testing/test_log_win.h"

namespace olvo::vcam {
namespace {

using Microsoft::WRL::ComPtr;

class MediaFoundation : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK); }
  void TearDown() override { MFShutdown(); }
};
const auto* const media_foundation = testing::AddGlobalTestEnvironment(new MediaFoundation);

// Objects of this test process only, so that tests run beside each other and beside a real camera.
ExchangeNames test_names() {
  static int counter = 0;
  const std::wstring prefix = L"Local\\OlvoVCamTest." + std::to_wstring(GetCurrentProcessId()) + L"." +
                              std::to_wstring(++counter) + L".";
  return {prefix + L"Exchange", prefix + L"FrameReady", prefix + L"InUse"};
}

struct Stream {
  ExchangeNames names = test_names();
  ComPtr<MediaStream> stream;

  Stream() { EXPECT_EQ(make_object(stream, nullptr, DWORD{0}, names), S_OK); }
  explicit Stream(ExchangeNames shared) : names(std::move(shared)) {
    EXPECT_EQ(make_object(stream, nullptr, DWORD{0}, names), S_OK);
  }
  Stream(ExchangeNames shared, const PacerThreadStart& start_thread) : names(std::move(shared)) {
    EXPECT_EQ(make_object(stream, nullptr, DWORD{0}, names, start_thread), S_OK);
  }
  ~Stream() {
    if (stream) stream->shutdown();
  }

  // The next event within the bound, polling the queue.
  ComPtr<IMFMediaEvent> next_event(DWORD bound_ms = 5000) {
    const ULONGLONG give_up = GetTickCount64() + bound_ms;
    for (;;) {
      ComPtr<IMFMediaEvent> event;
      const HRESULT hr = stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
      if (SUCCEEDED(hr)) return event;
      if (hr != MF_E_NO_EVENTS_AVAILABLE || GetTickCount64() > give_up) return nullptr;
      Sleep(1);
    }
  }

  MediaEventType next_type(DWORD bound_ms = 5000) {
    const auto event = next_event(bound_ms);
    MediaEventType type = MEUnknown;
    if (event) event->GetType(&type);
    return type;
  }

  HRESULT select(std::size_t row) {
    ComPtr<IMFMediaTypeHandler> handler;
    ComPtr<IMFMediaType> type;
    HRESULT hr = stream->descriptor()->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr)) hr = handler->GetMediaTypeByIndex(static_cast<DWORD>(row), &type);
    if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(type.Get());
    return hr;
  }

  void start() {
    ASSERT_EQ(stream->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
    ASSERT_EQ(next_type(), MEStreamStarted);
  }

  // The next sample within the bound, passing over other events (starts and stops).
  bool sample_arrives(DWORD bound_ms) {
    const ULONGLONG give_up = GetTickCount64() + bound_ms;
    for (;;) {
      const ULONGLONG now = GetTickCount64();
      if (now > give_up) return false;
      const auto event = next_event(static_cast<DWORD>(give_up - now));
      if (!event) return false;
      MediaEventType type = MEUnknown;
      event->GetType(&type);
      if (type == MEMediaSample) return true;
    }
  }

  // Requests one sample and waits for it.
  ComPtr<IMFSample> sample(IUnknown* token) {
    EXPECT_EQ(stream->RequestSample(token), S_OK);
    const auto event = next_event();
    if (!event) return nullptr;
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    EXPECT_EQ(type, MEMediaSample);
    PROPVARIANT value;
    PropVariantInit(&value);
    event->GetValue(&value);
    ComPtr<IMFSample> result;
    if (value.vt == VT_UNKNOWN && value.punkVal) value.punkVal->QueryInterface(IID_PPV_ARGS(&result));
    PropVariantClear(&value);
    return result;
  }
};

// A sample's picture, read through its 2-D buffer.
struct Picture {
  std::vector<std::uint8_t> bytes;
  std::uint64_t pitch = 0;
  std::uint32_t width = 0, height = 0;
  bool yuy2 = false;

  std::uint8_t luma(std::uint32_t x, std::uint32_t y) const { return bytes[y * pitch + (yuy2 ? 2 * x : x)]; }
  std::optional<std::uint32_t> stamp() const {
    return stamp::read_stamp_plane(bytes.data(), pitch, yuy2 ? 2 : 1, width, height);
  }
};

Picture picture_of(IMFSample* sample, const OfferedType& type) {
  Picture p{{}, 0, type.format.width, type.format.height, type.format.pixels == PixelFormat::yuy2};
  ComPtr<IMFMediaBuffer> buffer;
  ComPtr<IMF2DBuffer> buffer2d;
  if (FAILED(sample->GetBufferByIndex(0, &buffer)) || FAILED(buffer.As(&buffer2d))) return p;
  BYTE* first = nullptr;
  LONG pitch = 0;
  Buffer2DLock lock;
  if (FAILED(lock_2d(buffer2d.Get(), lock, &first, &pitch))) return p;
  const std::uint64_t rows = type.format.rows();
  p.pitch = static_cast<std::uint64_t>(pitch);
  p.bytes.assign(first, first + rows * p.pitch);
  return p;
}

TEST(MediaStream, OffersTheTenTypesAndTheDeviceStreamAttributes) {
  Stream s;
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(s.stream->descriptor()->GetMediaTypeHandler(&handler), S_OK);
  DWORD count = 0;
  ASSERT_EQ(handler->GetMediaTypeCount(&count), S_OK);
  ASSERT_EQ(count, 10u);
  for (DWORD i = 0; i < count; ++i) {
    SCOPED_TRACE(i + 1);
    const OfferedType& row = offered_types[i];
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(handler->GetMediaTypeByIndex(i, &type), S_OK);
    GUID guid{};
    UINT32 a = 0, b = 0;
    EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, MFMediaType_Video));
    EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &guid), S_OK);
    EXPECT_TRUE(
        IsEqualGUID(guid, row.format.pixels == PixelFormat::yuy2 ? MFVideoFormat_YUY2 : MFVideoFormat_NV12));
    EXPECT_EQ(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &a, &b), S_OK);
    EXPECT_EQ(a, row.format.width);
    EXPECT_EQ(b, row.format.height);
    EXPECT_EQ(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &a, &b), S_OK);
    EXPECT_EQ(a, 30u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_DEFAULT_STRIDE, 0), row.format.stride());
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AVG_BITRATE, 0), row.average_bitrate());
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_INTERLACE_MODE, 0),
              UINT32{MFVideoInterlace_Progressive});
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_YUV_MATRIX, 0), UINT32{MFVideoTransferMatrix_BT709});
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_TRANSFER_FUNCTION, 0), UINT32{MFVideoTransFunc_709});
    EXPECT_EQ(find_offered_type(type.Get()), std::optional<std::size_t>(i));
  }
  ComPtr<IMFMediaType> current;
  ASSERT_EQ(handler->GetCurrentMediaType(&current), S_OK);
  EXPECT_EQ(find_offered_type(current.Get()), std::optional<std::size_t>(0));

  for (IMFAttributes* attributes :
       {s.stream->attributes(), static_cast<IMFAttributes*>(s.stream->descriptor())}) {
    GUID category{};
    EXPECT_EQ(attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
    EXPECT_TRUE(IsEqualGUID(category, kPinNameVideoCapture));
    EXPECT_EQ(MFGetAttributeUINT32(attributes, MF_DEVICESTREAM_STREAM_ID, 99), 0u);
    EXPECT_EQ(MFGetAttributeUINT32(attributes, MF_DEVICESTREAM_FRAMESERVER_SHARED, 0), 1u);
    EXPECT_EQ(MFGetAttributeUINT32(attributes, MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 0), 1u);
  }
}

TEST(MediaStream, RequestsStatesAndShutdown) {
  Stream s;
  const UniqueHandle in_use_probe(CreateEventW(nullptr, TRUE, FALSE, s.names.in_use.c_str()));
  EXPECT_EQ(s.stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
  EXPECT_EQ(s.stream->SetStreamState(MF_STREAM_STATE_PAUSED), MF_E_INVALID_STATE_TRANSITION);
  EXPECT_EQ(s.stream->GetStreamState(nullptr), E_POINTER);
  EXPECT_EQ(s.stream->GetMediaSource(nullptr), E_POINTER);

  s.start();
  MF_STREAM_STATE state = MF_STREAM_STATE_STOPPED;
  EXPECT_EQ(s.stream->GetStreamState(&state), S_OK);
  EXPECT_EQ(state, MF_STREAM_STATE_RUNNING);
  EXPECT_EQ(WaitForSingleObject(in_use_probe.get(), 0), WAIT_OBJECT_0)
      << "InUse is set while the stream runs";

  // Eight pending requests at most (a pacer tick in between may take one).
  int accepted = 0;
  HRESULT refused = S_OK;
  for (int i = 0; i < 12 && refused == S_OK; ++i) {
    const HRESULT hr = s.stream->RequestSample(nullptr);
    hr == S_OK ? ++accepted : (refused = hr);
  }
  EXPECT_EQ(refused, MF_E_NOTACCEPTING);
  EXPECT_GE(accepted, 8);
  EXPECT_LE(accepted, 10);

  // A second start keeps running, with one pacer.
  s.start();

  ASSERT_EQ(s.stream->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
  MediaEventType type = MEUnknown;
  do type = s.next_type();
  while (type == MEMediaSample);
  EXPECT_EQ(type, MEStreamStopped);
  EXPECT_EQ(WaitForSingleObject(in_use_probe.get(), 0), WAIT_TIMEOUT) << "InUse is reset on stop";
  // Stop dropped the pending requests: a new start delivers nothing unasked.
  s.start();
  EXPECT_EQ(s.next_event(300), nullptr);

  s.stream->shutdown();
  EXPECT_EQ(WaitForSingleObject(in_use_probe.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(s.stream->RequestSample(nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(s.stream->GetStreamState(&state), MF_E_SHUTDOWN);
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(s.stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
  ComPtr<IMFStreamDescriptor> descriptor;
  EXPECT_EQ(s.stream->GetStreamDescriptor(&descriptor), MF_E_SHUTDOWN);
  EXPECT_EQ(s.stream->stop(), MF_E_SHUTDOWN);
  PROPVARIANT empty;
  PropVariantInit(&empty);
  EXPECT_EQ(s.stream->start(empty), MF_E_SHUTDOWN);
}

// However a running stream ends in this process, the feeder must no longer be told that the camera is in use,
// or it keeps asking the phone for video that nobody watches.
TEST(MediaStream, EveryEndOfARunningStreamResetsTheInUseEvent) {
  enum class End { stop, shutdown, last_release };
  const struct {
    const char* name;
    End end;
  } cases[] = {
      {"stopped", End::stop},
      {"shut down", End::shutdown},
      {"released without a stop or a shutdown", End::last_release},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    const UniqueHandle in_use_probe(CreateEventW(nullptr, TRUE, FALSE, s.names.in_use.c_str()));
    s.start();
    ASSERT_TRUE(s.sample(nullptr));
    ASSERT_EQ(WaitForSingleObject(in_use_probe.get(), 0), WAIT_OBJECT_0);
    switch (c.end) {
      case End::stop:
        EXPECT_EQ(s.stream->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
        break;
      case End::shutdown:
        s.stream->shutdown();
        break;
      case End::last_release:
        s.stream.Reset();
        break;
    }
    EXPECT_EQ(WaitForSingleObject(in_use_probe.get(), 0), WAIT_TIMEOUT);
  }
}

// The system may give no thread for the pacer. The start still succeeds, as its MEStreamStarted says, and the
// stream runs without ticks (a request is accepted and not answered) until it is started again.
TEST(MediaStream, APacerThatCannotStartIsLoggedAndTheStreamRunsOn) {
  std::atomic<int> refusals{1};
  const PacerThreadStart start_thread = [&](std::function<void()> body) {
    if (refusals.fetch_sub(1) > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  Stream s(test_names(), start_thread);
  ASSERT_EQ(s.stream->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
  EXPECT_EQ(s.next_type(), MEStreamStarted);
  MF_STREAM_STATE state = MF_STREAM_STATE_STOPPED;
  EXPECT_EQ(s.stream->GetStreamState(&state), S_OK);
  EXPECT_EQ(state, MF_STREAM_STATE_RUNNING);
  EXPECT_THAT(test_log_text(), testing::HasSubstr("] Cannot start the pacer thread: 11\r\n"));
  EXPECT_EQ(s.stream->RequestSample(nullptr), S_OK);
  EXPECT_EQ(s.next_event(300), nullptr) << "no pacer, no sample";

  // Started again, the stream gets its pacer, which answers the request that waited.
  s.start();
  EXPECT_TRUE(s.sample_arrives(3000));
}

// The Frame Server may stop and start a stream from several threads at once. Whatever order their calls take,
// a stream left running has its pacer (a request is answered) and one left stopped refuses requests. Each
// round races two stops on a running stream and a start that follows their state changes as closely as it
// can: the fault this guards against (a start that finds the old pacer still there, and a stop that then
// ends it) needs a stop still on its way to the pacer, here behind the other stop that is ending it.
TEST(MediaStream, RacingStopsAndStartsLeaveThePacerInStepWithTheState) {
  Stream s;
  s.start();
  constexpr int kRounds = 120;
  int left_running = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    const auto stopper = [&] {
      return std::thread([&] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        s.stream->SetStreamState(MF_STREAM_STATE_STOPPED);
      });
    };
    // The start follows both stops' state changes (their MEStreamStopped events) as closely as it can.
    const auto starter = [&] {
      return std::thread([&] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        const ULONGLONG give_up = GetTickCount64() + 3000;
        for (int stopped = 0; stopped < 2 && GetTickCount64() < give_up;) {
          ComPtr<IMFMediaEvent> event;
          MediaEventType type = MEUnknown;
          if (SUCCEEDED(s.stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event)) &&
              SUCCEEDED(event->GetType(&type)) && type == MEStreamStopped)
            ++stopped;
        }
        s.stream->SetStreamState(MF_STREAM_STATE_RUNNING);
      });
    };
    std::thread calls[] = {stopper(), stopper(), starter()};
    while (ready.load() < static_cast<int>(std::size(calls))) std::this_thread::yield();
    go = true;
    for (auto& call : calls) call.join();

    MF_STREAM_STATE state = MF_STREAM_STATE_STOPPED;
    ASSERT_EQ(s.stream->GetStreamState(&state), S_OK);
    if (state == MF_STREAM_STATE_RUNNING) {
      ++left_running;
      ASSERT_EQ(s.stream->RequestSample(nullptr), S_OK);
      ASSERT_TRUE(s.sample_arrives(3000)) << "running, but no pacer answers";
    } else {
      ASSERT_EQ(s.stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
      ASSERT_EQ(s.stream->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
    }
    while (s.next_event(0)) {
    }
  }
  EXPECT_GT(left_running, 0) << "no round ended with the start last";
}

TEST(MediaStream, RefusesToStartWithATypeItDoesNotOffer) {
  Stream s;
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(make_media_type(offered_types[1], &type), S_OK);
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(s.stream->descriptor()->GetMediaTypeHandler(&handler), S_OK);
  ASSERT_EQ(handler->SetCurrentMediaType(type.Get()), S_OK);
  // A handler may refuse a type it was not given, so the current type itself is changed afterwards, as a
  // caller holding it could: the stream must check what it is about to deliver.
  ComPtr<IMFMediaType> current;
  ASSERT_EQ(handler->GetCurrentMediaType(&current), S_OK);
  ASSERT_EQ(MFSetAttributeRatio(current.Get(), MF_MT_FRAME_RATE, 60, 1), S_OK);
  current.Reset();
  ASSERT_EQ(handler->GetCurrentMediaType(&current), S_OK);
  UINT32 numerator = 0, denominator = 0;
  ASSERT_EQ(MFGetAttributeRatio(current.Get(), MF_MT_FRAME_RATE, &numerator, &denominator), S_OK);
  ASSERT_EQ(numerator, 60u) << "the handler hands out a copy of its current type";
  EXPECT_EQ(s.stream->SetStreamState(MF_STREAM_STATE_RUNNING), MF_E_INVALIDMEDIATYPE);
  MF_STREAM_STATE state = MF_STREAM_STATE_RUNNING;
  EXPECT_EQ(s.stream->GetStreamState(&state), S_OK);
  EXPECT_EQ(state, MF_STREAM_STATE_STOPPED);
  EXPECT_THAT(test_log_text(), testing::HasSubstr("] SetStreamState(2)\r\n"));
  EXPECT_THAT(test_log_text(),
              testing::HasSubstr("] Stream starting: NV12 1280x720 @ 60/1 (type 0 of 10)\r\n"));
  EXPECT_THAT(test_log_text(),
              testing::HasSubstr("] The current media type is not one we offer; not starting\r\n"));
}

TEST(MediaStream, WithoutAFeederTheFirstSampleCreatesTheSectionAndShowsTheWaitingPicture) {
  Stream s;
  s.start();
  {
    // Starting alone creates nothing: only a sample request does.
    const UniqueHandle section(OpenFileMappingW(FILE_MAP_READ, FALSE, s.names.section.c_str()));
    EXPECT_FALSE(section);
  }
  ComPtr<IMFAttributes> token;
  ASSERT_EQ(MFCreateAttributes(&token, 1), S_OK);
  const auto sample = s.sample(token.Get());
  ASSERT_TRUE(sample);

  ComPtr<IUnknown> carried;
  ASSERT_EQ(sample->GetUnknown(MFSampleExtension_Token, IID_PPV_ARGS(&carried)), S_OK);
  ComPtr<IUnknown> token_identity;
  token.As(&token_identity);
  EXPECT_EQ(carried.Get(), token_identity.Get());
  LONGLONG duration = 0;
  EXPECT_EQ(sample->GetSampleDuration(&duration), S_OK);
  EXPECT_EQ(duration, kSampleDuration);

  std::vector<std::uint8_t> waiting(kFrameBytes);
  nv12::render_waiting(waiting, kExchangeFrame);
  const Picture got = picture_of(sample.Get(), offered_types[0]);
  std::vector<std::uint8_t> expected(got.bytes.size());
  ASSERT_TRUE(
      fill_picture({waiting, kExchangeFrame}, offered_types[0], expected.data(), expected.size(), got.pitch));
  EXPECT_TRUE(got.bytes == expected) << "the waiting picture, unscaled";

  const UniqueHandle section(OpenFileMappingW(FILE_MAP_READ, FALSE, s.names.section.c_str()));
  ASSERT_TRUE(section);
  const UniqueView view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 8));
  ASSERT_TRUE(view);
  EXPECT_EQ(*static_cast<const std::uint64_t*>(view.get()), ExchangeLayout::kMagic);

  // A null token gives a sample without the token attribute.
  const auto untagged = s.sample(nullptr);
  ASSERT_TRUE(untagged);
  EXPECT_EQ(untagged->GetUnknown(MFSampleExtension_Token, IID_PPV_ARGS(&carried)), MF_E_ATTRIBUTENOTFOUND);
}

std::wstring windows_path(std::string unix_path) {
  for (char& c : unix_path) c = c == '/' ? '\\' : c;
  return L"Z:" + to_utf16(unix_path);
}

struct Writer {
  UniqueHandle stop;
  PROCESS_INFORMATION process{};

  // gated: the writer holds the in-use event and writes only while it is set, as the feeder does.
  Writer(const ExchangeNames& names, bool portrait, bool gated = false) {
    const std::wstring stop_name = names.section + L".Stop";
    stop.reset(CreateEventW(nullptr, TRUE, FALSE, stop_name.c_str()));
    std::wstring command = L"\"" + windows_path(OLVO_EXCHANGE_WRITER) + L"\" " + names.section + L" " +
                           names.frame_ready + L" " + stop_name + L" 33000 " + (portrait ? L"1" : L"0") +
                           (gated ? L" " + names.in_use : L"");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
  }
  ~Writer() {
    SetEvent(stop.get());
    if (process.hProcess) {
      WaitForSingleObject(process.hProcess, 10000);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
};

// Feeder frames of either orientation, through every offered type: the stamp of a frame of the writer process
// reads back, and the picture is cropped or letterboxed as the orientations ask.
TEST(MediaStream, DeliversWriterFramesInEveryOfferedType) {
  for (const bool portrait : {false, true}) {
    SCOPED_TRACE(portrait ? "portrait frames" : "landscape frames");
    Stream s;
    s.start();
    ASSERT_TRUE(s.sample(nullptr)) << "the first request creates the section the writer opens";
    const Writer writer(s.names, portrait);
    for (std::size_t row = 0; row < offered_types.size(); ++row) {
      const PictureFormat& type = offered_types[row].format;
      SCOPED_TRACE(row + 1);
      ASSERT_EQ(s.stream->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
      ASSERT_EQ(s.next_type(), MEStreamStopped);
      ASSERT_EQ(s.select(row), S_OK);
      s.start();
      std::optional<std::uint32_t> stamp;
      Picture got;
      for (int i = 0; i < 150 && !stamp; ++i) {
        const auto sample = s.sample(nullptr);
        ASSERT_TRUE(sample);
        got = picture_of(sample.Get(), offered_types[row]);
        stamp = got.stamp();
      }
      ASSERT_TRUE(stamp) << "no feeder frame arrived";
      EXPECT_GE(*stamp, 1u);
      if (type.portrait() != portrait) {
        // Letterboxed: black bars across the short side, the writer's grey inside.
        const auto bar = portrait ? got.luma(1, type.height / 2) : got.luma(type.width / 2, 1);
        EXPECT_EQ(bar, 16);
        // Just inside the picture's corner: the writer's grey.
        const std::uint32_t inner_w = portrait ? type.height * 9 / 16 : type.width;
        const std::uint32_t inner_h = portrait ? type.height : type.width * 9 / 16;
        EXPECT_NEAR(got.luma((type.width - inner_w) / 2 + 8, (type.height - inner_h) / 2 + 8), 120, 2);
      } else {
        EXPECT_NEAR(got.luma(1, 1), 120, 2) << "centre crop fills the whole picture";
        EXPECT_NEAR(got.luma(type.width - 2, type.height - 2), 120, 2);
      }
    }
  }
  const std::string log = test_log_text();
  EXPECT_THAT(log, testing::HasSubstr("] Stream starting: YUY2 720x1280 @ 30/1 (type 10 of 10)\r\n"));
  EXPECT_THAT(log, testing::HasSubstr("] Feed is now live\r\n"));
  EXPECT_THAT(log, testing::HasSubstr("] Frames are now landscape\r\n"));
  EXPECT_THAT(log, testing::HasSubstr("] Frames are now portrait, letterboxed into the app's type\r\n"));
}

// The stamp of the first writer frame newer than after, within a bound of samples.
std::optional<std::uint32_t> next_stamp(Stream& s, std::uint32_t after) {
  for (int i = 0; i < 150; ++i) {
    const auto sample = s.sample(nullptr);
    if (!sample) return std::nullopt;
    const auto stamp = picture_of(sample.Get(), offered_types[0]).stamp();
    if (stamp && *stamp > after) return stamp;
  }
  return std::nullopt;
}

// The feeder keeps the exchange objects open after the camera process that made them has gone. The next
// camera process, of the same account, must still be able to set the in-use event, or the feeder never asks
// for video again and the camera shows the last session's frame and then the waiting picture for good.
TEST(MediaStream, ALaterCameraStillTellsTheHoldingFeederThatItIsInUse) {
  const ExchangeNames names = test_names();
  std::optional<Writer> writer;
  {
    Stream first(names);
    first.start();
    ASSERT_TRUE(first.sample(nullptr)) << "the first request creates the section the writer opens";
    writer.emplace(names, false, true);
    ASSERT_TRUE(next_stamp(first, 0)) << "the writer wrote nothing while the first camera ran";
  }
  // Only the writer holds the objects now, and the first camera reset the in-use event as it shut down: the
  // writer may finish the one frame it had begun, no more, unless the second camera sets the event again.
  Stream second(names);
  second.start();
  const auto present = next_stamp(second, 0);
  ASSERT_TRUE(present);
  EXPECT_TRUE(next_stamp(second, *present + 2)) << "the writer never saw the second camera in use";
}

}  // namespace
}  // namespace olvo::vcam
