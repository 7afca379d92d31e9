#pragma once
// The waiting screen: while no video reaches the camera, a picture that tells the user what to do. The screen
// holds the current waiting state and its text, renders the picture for a new state on its own thread and,
// every 200 ms, copies it into the camera while an application uses the camera and no video frame came for
// more than 2 s. The decisions live in WaitingLoop (no thread, time and rendering injected) so that they can
// be stepped through in tests; WaitingScreen runs the loop on its thread.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "feeder/camera/camera_port.h"
#include "shared/pictures/picture_format.h"
#include "shared/thread_annotations.h"

namespace olvo::feeder {

// Any value outside 0..8 is shown like open_app.
enum class WaitingState : std::uint32_t {
  open_app = 0,
  no_phone = 1,
  pairing = 2,
  starting = 3,
  busy = 4,
  background = 5,
  unpaired = 6,
  update_phone = 7,
  update_pc = 8,
};
inline constexpr std::uint32_t kWaitingStateCount = 9;
// Every state, in the order of their values.
inline constexpr std::array<WaitingState, kWaitingStateCount> kWaitingStates{
    WaitingState::open_app, WaitingState::no_phone,     WaitingState::pairing,
    WaitingState::starting, WaitingState::busy,         WaitingState::background,
    WaitingState::unpaired, WaitingState::update_phone, WaitingState::update_pc};

// The waiting picture is a landscape camera frame, drawn first as BGRA of the same size.
inline constexpr PictureFormat kWaitingFrame = kExchangeFrame;
inline constexpr PictureFormat kWaitingPicture = kWaitingFrame.as(PixelFormat::bgra);
inline constexpr std::uint32_t kWaitingWidth = kWaitingFrame.width;
inline constexpr std::uint32_t kWaitingHeight = kWaitingFrame.height;
inline constexpr std::size_t kWaitingFrameBytes = kWaitingFrame.bytes();
inline constexpr std::size_t kWaitingStride = kWaitingPicture.stride();
inline constexpr std::size_t kWaitingPictureBytes = kWaitingPicture.bytes();
// Frame numbers of waiting pictures carry the top bit, so readers can tell them from video.
inline constexpr std::uint64_t kWaitingFrameBit = 0x8000000000000000ULL;
// A waiting picture is shown only after the last video frame is older than this (strictly).
inline constexpr std::uint64_t kVideoSilenceUs = 2'000'000;
inline constexpr std::uint64_t kWaitingTickUs = 200'000;

struct WaitingStringIds {
  std::uint32_t title = 0;
  std::uint32_t text = 0;
  friend bool operator==(const WaitingStringIds&, const WaitingStringIds&) = default;
};

// The string-table entries of a state's title and second line (olvo-feeder's resources).
WaitingStringIds waiting_string_ids(WaitingState state);
// The word for the state in the names of the rendered picture files ("open-app", "busy", ...).
std::string_view waiting_state_name(WaitingState state);

// The "busy" title: "{}" in the title becomes the other PC's name, whose hyphens turn into non-breaking
// hyphens (U+2011) so that the name is never wrapped at one. "{{" and "}}" stand for single braces; the
// name is inserted once, at the first "{}", and the other placeholders are dropped.
std::wstring format_busy_title(std::wstring_view title, std::wstring_view pc_name);

// The two texts of a state's picture; `load` gives a string-table entry by id (empty when missing).
struct WaitingTexts {
  std::wstring title;
  std::wstring body;
};
WaitingTexts waiting_texts(WaitingState state, std::wstring_view text,
                           const std::function<std::wstring(std::uint32_t)>& load);

// Renders the NV12 picture (kWaitingFrameBytes) of a state and its text, or an empty vector on failure.
using WaitingRenderer = std::function<std::vector<std::uint8_t>(WaitingState, std::wstring_view)>;

class WaitingLoop {
 public:
  struct Hooks {
    WaitingRenderer render;
    // Publish time of the last real video frame, read inside the tick's CameraFrame (so no frame is published
    // until the decision is made); must not call the port.
    std::function<std::uint64_t()> last_video_time;
    // The clock, read inside the same frame just before the decision.
    std::function<std::uint64_t()> now;
  };

  WaitingLoop(CameraPort& port, Hooks hooks);

  // Replaces state and text; the next tick renders again unless both are unchanged. Any thread.
  void set_state(WaitingState state, std::wstring_view text);

  // One tick of the screen's thread: renders when the state changed, then publishes the picture when it is
  // due. True when a picture was published.
  bool tick();

  // Waiting frames published so far.
  std::uint64_t published() const { return counter_; }

 private:
  CameraPort& port_;
  Hooks hooks_;
  Mutex lock_;
  WaitingState state_ OLVO_GUARDED_BY(lock_) = WaitingState::open_app;
  std::wstring text_ OLVO_GUARDED_BY(lock_);
  bool dirty_ OLVO_GUARDED_BY(lock_) = true;
  // Only the ticking thread touches these.
  std::vector<std::uint8_t> picture_;
  std::uint64_t counter_ = 0;
};

// Owns the loop and its thread; the port outlives the screen.
class WaitingScreen {
 public:
  // Starts the thread; throws std::system_error when it cannot be started.
  WaitingScreen(CameraPort& port, WaitingLoop::Hooks hooks);
  // Ends the thread after its current tick.
  ~WaitingScreen();
  WaitingScreen(const WaitingScreen&) = delete;
  WaitingScreen& operator=(const WaitingScreen&) = delete;

  void set_state(WaitingState state, std::wstring_view text) { loop_.set_state(state, text); }

 private:
  void thread_main();

  WaitingLoop loop_;
  Mutex wake_lock_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace olvo::feeder
