// Writes h264_sps_fuzz's seeds: sequence parameter sets of the shapes phones send, built by code.
#include "shared/testing/h264_sps_fixture.h"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    (argc == 2 ? std::cout : std::cerr) << "usage: h264_sps_fuzz_seeds <folder>\n";
    // Asking for help succeeds; a wrong number of arguments exits with 64.
    return argc == 2 ? 0 : 64;
  }
  using namespace olvo::h264::fixture;
  // seeds[0] keeps the fixture's defaults.
  std::vector<Sps> seeds(6);
  seeds[1].profile = 100;
  seeds[1].scaling_matrix = true;
  seeds[1].cropping = true;
  seeds[2].poc_type = 1;
  seeds[2].poc_cycle = {1, -2, 3};
  seeds[2].frame_mbs_only = false;
  // Declares reordering, so it takes the path where rewrite_sps refuses.
  seeds[3].vui = Vui{true, true, 1u, true, true, restriction(2, 4)};
  // Four references match the restriction's buffering of 4; a fifth would make the set invalid.
  seeds[3].refs = 4;
  seeds[4].vui = Vui{false, false, std::nullopt, true, false, std::nullopt};
  seeds[5].vui = Vui{false, false, std::nullopt, false, false, restriction(0, 1)};
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const auto nal = build(seeds[i]);
    // Creates sps0 to sps5. The folder must already exist, because ofstream makes files but no
    // directories.
    std::ofstream(std::string(argv[1]) + "/sps" + std::to_string(i), std::ios::binary)
        .write(reinterpret_cast<const char*>(nal.data()), static_cast<std::streamsize>(nal.size()));
  }
  return 0;
}
