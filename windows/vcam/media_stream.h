#pragma once

// The media source's single video stream: ten offered types, the Frame Server's sample requests, and a pacer
// thread that, while the stream runs, turns the oldest pending request into a sample of the newest exchange
// frame (or the waiting picture) about 30 times a second.

#include <windows.h>

#include <mfidl.h>
#include <wrl/client.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shared/unique_handle.h"
#include "vcam/com_base.h"
#include "vcam/feed_reader.h"
#include "vcam/mf_declarations.h"
#include "vcam/named_exchange.h"
#include "vcam/stream_stats.h"

namespace olvo::vcam {

inline constexpr std::size_t kMaxPendingRequests = 8;
inline constexpr LONGLONG kSampleDuration = 333'333;  // 100 ns units

// Starts the pacer thread running `body`; throws (std::system_error) when the system gives no thread. The
// stream starts a std::thread; tests pass one that fails.
using PacerThreadStart = std::function<std::thread(std::function<void()> body)>;

// The stream's way back to its media source: a reference while the source lives, none once its last one has
// gone. The source owns the stream, so a reference the stream kept would hold both alive until Shutdown,
// which a caller that simply releases the source never calls. Null for a stream without a source.
using SourceReference = std::function<Microsoft::WRL::ComPtr<IMFMediaSource>()>;

class MediaStream final
    : public RuntimeClass<Chain<IMFMediaStream2, IMFMediaStream, IMFMediaEventGenerator>> {
 public:
  MediaStream() = default;
  ~MediaStream() override;

  HRESULT RuntimeClassInitialize(SourceReference parent, DWORD stream_id);
  // The same on exchange objects of other names (tests run beside a real camera and each other).
  HRESULT RuntimeClassInitialize(SourceReference parent, DWORD stream_id, const ExchangeNames& names);
  HRESULT RuntimeClassInitialize(SourceReference parent, DWORD stream_id, const ExchangeNames& names,
                                 PacerThreadStart start_thread);

  // IMFMediaEventGenerator
  STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override;
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                          const PROPVARIANT* value) override;
  // IMFMediaStream
  STDMETHODIMP GetMediaSource(IMFMediaSource** source) override;
  STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
  STDMETHODIMP RequestSample(IUnknown* token) override;
  // IMFMediaStream2
  STDMETHODIMP SetStreamState(MF_STREAM_STATE value) override;
  STDMETHODIMP GetStreamState(MF_STREAM_STATE* value) override;

  // Calls from the media source. Its destructor shuts the stream down too: a source released without Shutdown
  // still stops the pacer, resets the in-use event and is forgotten here.
  HRESULT start(const PROPVARIANT& start_time);
  HRESULT stop();
  void shutdown();
  IMFStreamDescriptor* descriptor() const { return descriptor_.Get(); }
  IMFAttributes* attributes() const { return attributes_.Get(); }

 private:
  HRESULT event_queue(Microsoft::WRL::ComPtr<IMFMediaEventQueue>& queue);
  void log_stream_start();
  // Both with pacer_lock_ held.
  void start_pacer();
  void stop_pacer();
  void run_pacer();
  void deliver_sample();
  HRESULT make_sample(IUnknown* token);
  HRESULT fill_buffer(IMFMediaBuffer* buffer, bool portrait);

  PacerThreadStart start_thread_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
  // Taken before lock_ (never the other way round) by start, stop, shutdown and the destructor, and held
  // until the pacer matches the state; the pacer thread itself never takes it.
  std::mutex pacer_lock_;
  std::thread pacer_;        // guarded by pacer_lock_
  UniqueHandle stop_event_;  // guarded by pacer_lock_

  std::mutex lock_;
  std::deque<Microsoft::WRL::ComPtr<IUnknown>> tokens_;
  Microsoft::WRL::ComPtr<IMFMediaEventQueue> events_;
  SourceReference parent_;
  Microsoft::WRL::ComPtr<IMFStreamDescriptor> descriptor_;
  Microsoft::WRL::ComPtr<IMFAttributes> attributes_;
  MF_STREAM_STATE state_ = MF_STREAM_STATE_STOPPED;
  bool shut_down_ = false;
  std::unique_ptr<FeedReader> feed_;
  std::vector<std::uint8_t> frame_;
  std::size_t type_index_ = 0;
  StreamStats stats_;
};

}  // namespace olvo::vcam
