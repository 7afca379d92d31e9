// libFuzzer target of the stream decoder. The first input byte picks the receiving role (bit 0) and a chunk
// size (the other bits); the rest is the received stream. The stream is fed whole to one decoder and in
// chunks to a second: both must hand over the same messages and end with the same status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/wire/wire_describe.h"
#include "shared/testing/wire_samples.h"

namespace {

using olvo::v1::ByteView;
using olvo::v1::Decoder;
using olvo::v1::Error;
using olvo::v1::Message;

struct Outcome {
  std::vector<std::string> lines;
  std::optional<Error> status;
};

Outcome run(const olvo::v1::Hello& local, ByteView stream, std::size_t chunk) {
  Decoder decoder(local);
  Outcome out;
  auto handler = [&](const Message& m) { out.lines.push_back(olvo::v1::describe(m)); };
  while (!stream.empty()) {
    ByteView input = stream.first(std::min(chunk, stream.size()));
    const std::size_t offered = input.size();
    out.status = decoder.feed(input, handler);
    if (out.status) {
      // The error is sticky and consumes nothing more.
      ByteView again = stream;
      if (decoder.feed(again, handler) != out.status || again.size() != stream.size()) std::abort();
      break;
    }
    if (!input.empty()) std::abort();  // without an error every byte is consumed
    stream = stream.subspan(offered);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool phone = (data[0] & 1) != 0;
  const std::size_t chunk = static_cast<std::size_t>(data[0] >> 1) + 1;
  const ByteView stream(data + 1, size - 1);
  const olvo::v1::Hello local = phone ? olvo::v1::samples::phone_hello() : olvo::v1::samples::pc_hello();

  const Outcome whole = run(local, stream, stream.size() + 1);
  const Outcome split = run(local, stream, chunk);
  if (whole.lines != split.lines || whole.status != split.status) std::abort();
  return 0;
}
