#include "feeder/waiting/waiting_screen.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "shared/sections/exchange_layout.h"

namespace olvo::feeder {
namespace {

struct StateRow {
  std::string_view name;
  WaitingStringIds ids;
};

// Id 106 has no string: "starting" shows its title alone.
constexpr std::array<StateRow, kWaitingStateCount> kStates{{
    {"open-app", {101, 102}},
    {"no-phone", {117, 118}},
    {"pairing", {103, 104}},
    {"starting", {105, 106}},
    {"busy", {107, 108}},
    {"background", {109, 110}},
    {"unpaired", {111, 112}},
    {"update-phone", {113, 114}},
    {"update-pc", {115, 116}},
}};

const StateRow& row_of(WaitingState state) {
  const auto index = static_cast<std::uint32_t>(state);
  return kStates[index < kWaitingStateCount ? index : 0];
}

}  // namespace

WaitingStringIds waiting_string_ids(WaitingState state) {
  return row_of(state).ids;
}

std::string_view waiting_state_name(WaitingState state) {
  return row_of(state).name;
}

std::wstring format_busy_title(std::wstring_view title, std::wstring_view pc_name) {
  std::wstring name(pc_name);
  for (auto& c : name) {
    if (c == L'-') c = L'\u2011';
  }
  std::wstring out;
  out.reserve(title.size() + name.size());
  bool inserted = false;
  for (std::size_t i = 0; i < title.size(); ++i) {
    const wchar_t c = title[i];
    const bool pair = i + 1 < title.size();
    if (c == L'{' && pair && title[i + 1] == L'{') {
      out += L'{';
      ++i;
    } else if (c == L'}' && pair && title[i + 1] == L'}') {
      out += L'}';
      ++i;
    } else if (c == L'{' && pair && title[i + 1] == L'}') {
      if (!inserted) out += name;
      inserted = true;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

WaitingTexts waiting_texts(WaitingState state, std::wstring_view text,
                           const std::function<std::wstring(std::uint32_t)>& load) {
  const WaitingStringIds ids = waiting_string_ids(state);
  WaitingTexts texts{load(ids.title), load(ids.text)};
  if (state == WaitingState::busy) texts.title = format_busy_title(texts.title, text);
  return texts;
}

WaitingLoop::WaitingLoop(CameraPort& port, Hooks hooks) : port_(port), hooks_(std::move(hooks)) {}

void WaitingLoop::set_state(WaitingState state, std::wstring_view text) {
  MutexLock guard(lock_);
  if (state == state_ && text == text_) return;
  state_ = state;
  text_.assign(text);
  dirty_ = true;
}

bool WaitingLoop::tick() {
  bool dirty = false;
  WaitingState state = WaitingState::open_app;
  std::wstring text;
  {
    MutexLock guard(lock_);
    dirty = std::exchange(dirty_, false);
    state = state_;
    text = text_;
  }
  // Rendering happens outside both locks: a slow render never holds up the decode thread.
  if (dirty) {
    picture_.clear();
    try {
      if (hooks_.render) picture_ = hooks_.render(state, text);
    } catch (...) {
      // A render that throws (no memory for the picture) fails like one that returns nothing.
    }
    if (picture_.size() != kWaitingFrameBytes) picture_.clear();
  }

  // The decision and the picture are one frame: no video frame can be published between the look at the last
  // video time and the waiting picture.
  CameraFrame frame(port_);
  const std::uint64_t now = hooks_.now();
  if (picture_.empty()) return false;
  const std::uint64_t last_video = hooks_.last_video_time();
  // A last video time ahead of the clock means video is flowing.
  if (now < last_video || now - last_video <= kVideoSilenceUs) return false;
  if (!frame.open(now) || !frame.camera_in_use(now)) return false;
  const std::span<std::uint8_t> slot = frame.begin();
  if (slot.size() < picture_.size()) return false;
  std::copy(picture_.begin(), picture_.end(), slot.begin());
  ++counter_;
  frame.publish({counter_ | kWaitingFrameBit, 0, hooks_.now(), false}, false);
  return true;
}

WaitingScreen::WaitingScreen(CameraPort& port, WaitingLoop::Hooks hooks)
    : loop_(port, std::move(hooks)), thread_([this] { thread_main(); }) {}

WaitingScreen::~WaitingScreen() {
  {
    MutexLock guard(wake_lock_);
    stop_.store(true);
  }
  wake_.notify_all();
  thread_.join();
}

void WaitingScreen::thread_main() {
  while (!stop_.load()) {
    try {
      loop_.tick();
    } catch (...) {
      // Nothing may leave the thread: the waiting picture is a courtesy, and its loss must not end the run.
      // The next tick tries again.
    }
    UniqueMutexLock guard(wake_lock_);
    // The destructor wakes the wait, so ending never costs a whole tick.
    guard.wait_for(wake_, std::chrono::microseconds(kWaitingTickUs), [this] { return stop_.load(); });
  }
}

}  // namespace olvo::feeder
