#include "vcam/media_stream.h"

#include <mfapi.h>
#include <mferror.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "shared/clock.h"
#include "shared/media_locks_win.h"
#include "vcam/camera_log.h"
#include "vcam/com_failure.h"
#include "vcam/media_type.h"
#include "vcam/pacer.h"
#include "vcam/sample_fill.h"

namespace olvo::vcam {

using Microsoft::WRL::ComPtr;

namespace {

void arm_timer(HANDLE timer, std::uint64_t until_us) {
  const std::uint64_t now = now_us();
  LARGE_INTEGER due{};
  // A negative due time is relative, in 100 ns units.
  due.QuadPart = -static_cast<LONGLONG>((until_us > now ? until_us - now : 0) * 10);
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
}

}  // namespace

MediaStream::~MediaStream() {
  try {
    const MutexLock pacer_guard(pacer_lock_);
    stop_pacer();
  } catch (...) {
  }
  // Released while running, without a stop or a shutdown: the feeder must still learn that nobody watches.
  if (state_ == MF_STREAM_STATE_RUNNING && feed_) feed_->set_camera_in_use(false);
}

HRESULT MediaStream::RuntimeClassInitialize(SourceReference parent, DWORD stream_id) {
  return RuntimeClassInitialize(std::move(parent), stream_id, kExchangeNames);
}

HRESULT MediaStream::RuntimeClassInitialize(SourceReference parent, DWORD stream_id,
                                            const ExchangeNames& names, PacerThreadStart start_thread) {
  start_thread_ = std::move(start_thread);
  return RuntimeClassInitialize(std::move(parent), stream_id, names);
}

HRESULT MediaStream::RuntimeClassInitialize(SourceReference parent, DWORD stream_id,
                                            const ExchangeNames& names) {
  try {
    parent_ = std::move(parent);
    feed_ = std::make_unique<FeedReader>(make_named_exchange_objects(names), camera_log());
    HRESULT hr = MFCreateEventQueue(&events_);
    if (FAILED(hr)) return hr;

    ComPtr<IMFMediaType> types[offered_types.size()];
    for (std::size_t i = 0; i < offered_types.size(); ++i) {
      hr = make_media_type(offered_types[i], &types[i]);
      if (FAILED(hr)) return hr;
    }
    IMFMediaType* raw[offered_types.size()];
    for (std::size_t i = 0; i < offered_types.size(); ++i) raw[i] = types[i].Get();
    hr = MFCreateStreamDescriptor(stream_id, static_cast<DWORD>(offered_types.size()), raw, &descriptor_);
    if (FAILED(hr)) return hr;
    ComPtr<IMFMediaTypeHandler> handler;
    hr = descriptor_->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(types[0].Get());
    if (FAILED(hr)) return hr;

    hr = MFCreateAttributes(&attributes_, 4);
    if (SUCCEEDED(hr)) hr = set_stream_attributes(attributes_.Get(), stream_id);
    if (SUCCEEDED(hr)) hr = set_stream_attributes(descriptor_.Get(), stream_id);
    return hr;
  } catch (...) {
    return failure_of_current_exception();
  }
}

HRESULT MediaStream::event_queue(ComPtr<IMFMediaEventQueue>& queue) {
  const MutexLock guard(lock_);
  if (shut_down_) return MF_E_SHUTDOWN;
  queue = events_;
  return S_OK;
}

STDMETHODIMP MediaStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
  return on_event_queue([this](auto& queue) { return event_queue(queue); },
                        [&](IMFMediaEventQueue& q) { return q.GetEvent(flags, event); });
}

STDMETHODIMP MediaStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  return on_event_queue([this](auto& queue) { return event_queue(queue); },
                        [&](IMFMediaEventQueue& q) { return q.BeginGetEvent(callback, state); });
}

STDMETHODIMP MediaStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  return on_event_queue([this](auto& queue) { return event_queue(queue); },
                        [&](IMFMediaEventQueue& q) { return q.EndGetEvent(result, event); });
}

STDMETHODIMP MediaStream::QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                     const PROPVARIANT* value) {
  return on_event_queue(
      [this](auto& queue) { return event_queue(queue); },
      [&](IMFMediaEventQueue& q) { return q.QueueEventParamVar(type, extended_type, status, value); });
}

STDMETHODIMP MediaStream::GetMediaSource(IMFMediaSource** source) {
  try {
    if (source == nullptr) return E_POINTER;
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    ComPtr<IMFMediaSource> parent;
    if (parent_) {
      parent = parent_();
      // The source's last reference is gone and its destructor is on its way to shut this stream down.
      if (!parent) return MF_E_SHUTDOWN;
    }
    *source = parent.Detach();
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
  try {
    if (descriptor == nullptr) return E_POINTER;
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    *descriptor = ComPtr<IMFStreamDescriptor>(descriptor_).Detach();
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaStream::RequestSample(IUnknown* token) {
  try {
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    if (state_ != MF_STREAM_STATE_RUNNING) return MF_E_MEDIA_SOURCE_WRONGSTATE;
    if (tokens_.size() >= kMaxPendingRequests) return MF_E_NOTACCEPTING;
    tokens_.emplace_back(token);
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaStream::SetStreamState(MF_STREAM_STATE value) {
  try {
    log(L"SetStreamState({})", static_cast<int>(value));
    switch (value) {
      case MF_STREAM_STATE_STOPPED:
        return stop();
      case MF_STREAM_STATE_RUNNING: {
        PROPVARIANT start_time;
        PropVariantInit(&start_time);
        start_time.vt = VT_I8;
        start_time.hVal.QuadPart = MFGetSystemTime();
        return start(start_time);
      }
      default:
        return MF_E_INVALID_STATE_TRANSITION;
    }
  } catch (...) {
    return failure_of_current_exception();
  }
}

STDMETHODIMP MediaStream::GetStreamState(MF_STREAM_STATE* value) {
  try {
    if (value == nullptr) return E_POINTER;
    const MutexLock guard(lock_);
    if (shut_down_) return MF_E_SHUTDOWN;
    *value = state_;
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

void MediaStream::log_stream_start() {
  ComPtr<IMFMediaTypeHandler> handler;
  ComPtr<IMFMediaType> type;
  GUID subtype{};
  UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
  if (FAILED(descriptor_->GetMediaTypeHandler(&handler)) || FAILED(handler->GetCurrentMediaType(&type)) ||
      FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
      FAILED(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height)) ||
      FAILED(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator))) {
    log(L"Stream starting: current media type unavailable");
    return;
  }
  const auto row = find_offered_type(type.Get());
  log(L"Stream starting: {} {}x{} @ {}/{} (type {} of {})", subtype_name(subtype), width, height, numerator,
      denominator, row ? *row + 1 : 0, offered_types.size());
}

// start, stop and shutdown take the pacer-control lock before the state lock and hold it until the pacer
// matches the new state: a stop on one Frame Server thread can then never end the pacer that a start on
// another has just kept, nor a start keep one that a stop is about to end.
HRESULT MediaStream::start(const PROPVARIANT& start_time) {
  try {
    const MutexLock pacer_guard(pacer_lock_);
    {
      const MutexLock guard(lock_);
      if (shut_down_) return MF_E_SHUTDOWN;
      feed_->prepare();
      frame_.resize(kFrameBytes);
      log_stream_start();

      ComPtr<IMFMediaTypeHandler> handler;
      HRESULT hr = descriptor_->GetMediaTypeHandler(&handler);
      if (FAILED(hr)) return hr;
      ComPtr<IMFMediaType> type;
      hr = handler->GetCurrentMediaType(&type);
      if (FAILED(hr)) return hr;
      const auto row = find_offered_type(type.Get());
      if (!row) {
        log(L"The current media type is not one we offer; not starting");
        return MF_E_INVALIDMEDIATYPE;
      }
      type_index_ = *row;
      state_ = MF_STREAM_STATE_RUNNING;
      feed_->set_camera_in_use(true);
      hr = events_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &start_time);
      if (FAILED(hr)) return hr;
    }
    start_pacer();
    return S_OK;
  } catch (...) {
    return failure_of_current_exception();
  }
}

HRESULT MediaStream::stop() {
  try {
    const MutexLock pacer_guard(pacer_lock_);
    HRESULT hr = S_OK;
    {
      const MutexLock guard(lock_);
      if (shut_down_) return MF_E_SHUTDOWN;
      log(L"Stream stopped after {} samples", stats_.sample_count());
      state_ = MF_STREAM_STATE_STOPPED;
      feed_->set_camera_in_use(false);
      tokens_.clear();
      hr = events_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
    }
    stop_pacer();
    return hr;
  } catch (...) {
    return failure_of_current_exception();
  }
}

void MediaStream::shutdown() {
  try {
    const MutexLock pacer_guard(pacer_lock_);
    {
      const MutexLock guard(lock_);
      if (shut_down_) return;
      shut_down_ = true;
      state_ = MF_STREAM_STATE_STOPPED;
      if (feed_) feed_->set_camera_in_use(false);
      tokens_.clear();
      if (events_) events_->Shutdown();
      parent_ = nullptr;
    }
    stop_pacer();
  } catch (...) {
  }
}

void MediaStream::start_pacer() {
  if (pacer_.joinable()) return;
  if (!stop_event_) {
    stop_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_event_) {
      log(L"Cannot create the pacer stop event: {}", GetLastError());
      return;
    }
  }
  ResetEvent(stop_event_.get());
  // Like the stop event and the timer, a thread the system refuses is logged, and the stream runs on without
  // ticks until it is started again: the start itself has succeeded, as its MEStreamStarted says.
  try {
    pacer_ = start_thread_([this, stop = stop_event_.get()] { run_pacer(stop); });
  } catch (const std::system_error& e) {
    log(L"Cannot start the pacer thread: {}", e.code().value());
  } catch (...) {
    log(L"Cannot start the pacer thread: {}", hresult_text(failure_of_current_exception()));
  }
}

void MediaStream::stop_pacer() {
  try {
    if (!pacer_.joinable()) return;
    SetEvent(stop_event_.get());
    pacer_.join();
  } catch (...) {
  }
}

void MediaStream::run_pacer(HANDLE stop) {
  try {
    const UniqueHandle timer(
        CreateWaitableTimerExW(nullptr, nullptr, kCreateWaitableTimerHighResolution, TIMER_ALL_ACCESS));
    if (!timer) {
      log(L"Cannot create the pacer timer: {}", GetLastError());
      return;
    }
    Pacer pacer(now_us());
    for (;;) {
      HANDLE frame_ready = nullptr;
      bool fast = false;
      {
        const MutexLock guard(lock_);
        frame_ready = feed_->frame_ready();
        fast = feed_->is_live() && stats_.fast();
      }
      const HANDLE handles[3] = {stop, timer.get(), frame_ready};
      arm_timer(timer.get(), pacer.begin(fast));
      DWORD woke = WaitForMultipleObjects(frame_ready ? 3 : 2, handles, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0 + 1 && woke != WAIT_OBJECT_0 + 2) break;  // stopped, or the wait failed
      PacerAction action = pacer.wake(woke == WAIT_OBJECT_0 + 2, now_us());
      while (action.kind == PacerAction::Kind::wait_timer) {
        arm_timer(timer.get(), action.until);
        woke = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1) return;
        action = pacer.wake(false, now_us());
      }
      deliver_sample();
    }
  } catch (...) {
    // Nothing leaves the thread; the stream runs on without ticks until it is stopped and started again.
  }
}

void MediaStream::deliver_sample() {
  const MutexLock guard(lock_);
  if (shut_down_ || state_ != MF_STREAM_STATE_RUNNING || tokens_.empty()) return;
  const ComPtr<IUnknown> token = std::move(tokens_.front());
  tokens_.pop_front();
  const HRESULT hr = make_sample(token.Get());
  if (FAILED(hr)) {
    log(L"Delivering a sample failed: {}", hresult_text(hr));
    events_->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
  }
}

HRESULT MediaStream::make_sample(IUnknown* token) {
  try {
    const OfferedType& type = offered_types[type_index_];
    ComPtr<IMFSample> sample;
    HRESULT hr = MFCreateSample(&sample);
    if (FAILED(hr)) return hr;
    ComPtr<IMFMediaBuffer> buffer;
    hr = MFCreate2DMediaBuffer(type.format.width, type.format.height, type.subtype(), FALSE, &buffer);
    if (FAILED(hr)) return hr;
    // A FrameReady signal set before this read announces a frame that the read takes anyway (the pacer fell
    // behind, or the feeder published twice). Left pending it would wake the next cycle at once for the same
    // frame, a repeated sample that also ends fast mode; taken here, a frame published from now on signals
    // afresh.
    if (void* const ready = feed_->frame_ready()) WaitForSingleObject(ready, 0);
    const std::uint64_t now = now_us();
    const FrameStatus status = feed_->next_frame(frame_, now);
    hr = fill_buffer(buffer.Get(), status.portrait);
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(MFGetSystemTime());
    if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(kSampleDuration);
    if (SUCCEEDED(hr) && token != nullptr) hr = sample->SetUnknown(MFSampleExtension_Token, token);
    if (FAILED(hr)) return hr;
    stats_.update(status, now, type.format.portrait(), camera_log());
    return events_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.Get());
  } catch (...) {
    return failure_of_current_exception();
  }
}

HRESULT MediaStream::fill_buffer(IMFMediaBuffer* buffer, bool portrait) {
  ComPtr<IMF2DBuffer2> buffer2d;
  HRESULT hr = buffer->QueryInterface(IID_PPV_ARGS(&buffer2d));
  if (FAILED(hr)) return hr;
  LockedPlanes planes;
  {
    // Unlocked before the length is set, and however the fill ends.
    Buffer2DLock lock;
    hr = lock_2d_size(buffer2d.Get(), MF2DBuffer_LockFlags_Write, lock, planes);
    if (FAILED(hr)) return hr;
    if (planes.first_line != planes.start || planes.pitch <= 0) return MF_E_UNSUPPORTED_FORMAT;
    if (!fill_picture({frame_, exchange_frame(portrait)}, offered_types[type_index_], planes.start,
                      planes.length, static_cast<std::uint64_t>(planes.pitch))) {
      return MF_E_BUFFERTOOSMALL;
    }
  }
  return buffer->SetCurrentLength(planes.length);
}

}  // namespace olvo::vcam
