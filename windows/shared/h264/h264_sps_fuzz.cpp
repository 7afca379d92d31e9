// Parameter sets and slices come from the phone: parsing and rewriting any bytes must be safe, and a rewrite
// must always be a valid SPS that declares no reordering, made only from one that did not declare reordering.
#include "shared/h264/annex_b.h"
#include "shared/h264/h264_slice.h"
#include "shared/h264/h264_sps.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto parsed = olvo::h264::parse_sps(input);
  const auto rewritten = olvo::h264::rewrite_sps(input);
  if (rewritten) {
    // Never a promise of no reordering for a stream that declares reordering.
    if (!parsed || olvo::h264::declares_reordering(*parsed)) std::abort();
    const auto again = olvo::h264::parse_sps(*rewritten);
    if (!again || again->max_num_reorder_frames != 0 ||
        again->max_dec_frame_buffering != parsed->max_num_ref_frames || olvo::h264::rewrite_sps(*rewritten)) {
      std::abort();
    }
  }

  if (!input.empty()) {
    std::vector<std::uint8_t> escaped;
    olvo::h264::escape_rbsp(input, escaped);
    if (olvo::h264::unescape_rbsp(escaped) != std::vector<std::uint8_t>(input.begin(), input.end()))
      std::abort();
  }

  if (olvo::h264::is_b_slice(input) && !olvo::h264::slice_type(input)) std::abort();
  olvo::h264::has_b_slice(input);

  std::vector<std::uint8_t> out{0xAA};
  if (!olvo::h264::to_annex_b(input, out) && out.size() != 1) std::abort();
  return 0;
}
