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
#include <thread>
#include <vector>

#include "shared/thread_annotations.h"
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
  // The same on exchange objects of other names (tests run beside a real camera and each other). Unchecked,
  // like a constructor: nothing else reaches the stream before it returns.
  HRESULT RuntimeClassInitialize(SourceReference parent, DWORD stream_id,
                                 const ExchangeNames& names) OLVO_NO_THREAD_SAFETY_ANALYSIS;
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
  void start_pacer() OLVO_REQUIRES(pacer_lock_);
  void stop_pacer() OLVO_REQUIRES(pacer_lock_);
  // The pacer thread's body; `stop` is stop_event_, which does not change while the thread runs.
  void run_pacer(HANDLE stop);
  void deliver_sample() OLVO_EXCLUDES(lock_);
  HRESULT make_sample(IUnknown* token) OLVO_REQUIRES(lock_);
  HRESULT fill_buffer(IMFMediaBuffer* buffer, bool portrait) OLVO_REQUIRES(lock_);

  PacerThreadStart start_thread_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
  // Taken before lock_ (never the other way round) by start, stop, shutdown and the destructor, and held
  // until the pacer matches the state; the pacer thread itself never takes it.
  Mutex pacer_lock_;
  std::thread pacer_ OLVO_GUARDED_BY(pacer_lock_);
  UniqueHandle stop_event_ OLVO_GUARDED_BY(pacer_lock_);

  Mutex lock_;
  std::deque<Microsoft::WRL::ComPtr<IUnknown>> tokens_ OLVO_GUARDED_BY(lock_);
  Microsoft::WRL::ComPtr<IMFMediaEventQueue> events_ OLVO_GUARDED_BY(lock_);
  SourceReference parent_ OLVO_GUARDED_BY(lock_);
  Microsoft::WRL::ComPtr<IMFStreamDescriptor> descriptor_;
  Microsoft::WRL::ComPtr<IMFAttributes> attributes_;
  MF_STREAM_STATE state_ OLVO_GUARDED_BY(lock_) = MF_STREAM_STATE_STOPPED;
  bool shut_down_ OLVO_GUARDED_BY(lock_) = false;
  std::unique_ptr<FeedReader> feed_ OLVO_PT_GUARDED_BY(lock_);
  std::vector<std::uint8_t> frame_ OLVO_GUARDED_BY(lock_);
  std::size_t type_index_ OLVO_GUARDED_BY(lock_) = 0;
  StreamStats stats_ OLVO_GUARDED_BY(lock_);
};

}  // namespace olvo::vcam
