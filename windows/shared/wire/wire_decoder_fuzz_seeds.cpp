// Writes the seed corpus of wire_decoder_fuzz into the folder given as the one argument: valid streams in
// both directions, built with the encoders, each behind the fuzzer's role-and-chunk byte.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "shared/testing/wire_samples.h"

namespace {

using olvo::v1::Bytes;
namespace samples = olvo::v1::samples;

bool write_seed(const std::filesystem::path& folder, const std::string& name, std::uint8_t control,
                const Bytes& stream) {
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.put(static_cast<char>(control));
  out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  return static_cast<bool>(out);
}

// The handshake alone and then each message after it, so that the fuzzer starts from every message type.
Bytes pc_pairing_stream() {
  Bytes s;
  samples::append(s, olvo::v1::encode_hello(samples::phone_hello()));
  samples::append(s, olvo::v1::encode_raw(olvo::v1::msg_type::pair_proof, Bytes(32, 0x5A)));
  samples::append(s, olvo::v1::encode_session(olvo::v1::Session{1, ""}));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr, "usage: %s <corpus folder>\n", argv[0]);
    return argc == 2 ? 0 : 64;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Control byte: bit 0 the role (0 PC, 1 phone), the other bits the chunk size less one.
  bool ok = true;
  ok = write_seed(folder, "seed-pc-stream-whole", 0xFE, samples::phone_stream()) && ok;
  ok = write_seed(folder, "seed-pc-stream-bytes", 0x00, samples::phone_stream()) && ok;
  ok = write_seed(folder, "seed-pc-pairing", 0x0E, pc_pairing_stream()) && ok;
  ok = write_seed(folder, "seed-pc-hello", 0x10, *olvo::v1::encode_hello(samples::phone_hello())) && ok;
  ok = write_seed(folder, "seed-phone-stream-whole", 0xFF, samples::pc_stream()) && ok;
  ok = write_seed(folder, "seed-phone-stream-bytes", 0x01, samples::pc_stream()) && ok;
  ok = write_seed(folder, "seed-phone-hello", 0x07, *olvo::v1::encode_hello(samples::pc_hello())) && ok;
  if (!ok) {
    std::fprintf(stderr, "could not write the seeds into %s\n", folder.string().c_str());
    return 1;
  }
  return 0;
}
