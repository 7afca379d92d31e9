#pragma once
// The link between olvo-helper and olvo-app: WM_COPYDATA between their windows, with three message codes and
// UTF-16 JSON texts. The rules that both sides apply to a message, without the window calls (app_link_win.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olvo {

// dwData of a link message. The high three bytes spell "OLV"; the low byte numbers the kind.
enum class CopyDataKind : std::uint32_t {
  subscribe = 0x4F4C5601,  // app window to helper; the text is ignored (olvo-app sends an empty one)
  request = 0x4F4C5602,    // app window to helper: one request
  to_app = 0x4F4C5603,     // helper to app window: one reply or one event
};

// A text is at most this many UTF-16 units (cbData at most twice as many bytes).
inline constexpr std::size_t kMaxLinkTextUnits = 65536;
inline constexpr std::size_t kMaxLinkTextBytes = 2 * kMaxLinkTextUnits;
// One delivery waits at most this long for the receiver.
inline constexpr std::uint32_t kLinkSendTimeoutMs = 500;
// Module and image paths are read into buffers of this many characters; a longer own path matches nothing.
inline constexpr std::size_t kLinkPathChars = 520;

// The size rules of a received message: at most kMaxLinkTextBytes, even, and a data pointer unless empty.
bool copy_data_fits(std::size_t bytes, bool has_data);

// The path at which the sibling program must run: the own module path up to and including its last
// backslash, then `file_name` (the file name alone when the own path has no backslash). Nothing when the
// own path is empty or kLinkPathChars long or longer (it may have been cut).
std::optional<std::wstring> sibling_image_path(std::wstring_view own_path, std::wstring_view file_name);

}  // namespace olvo
