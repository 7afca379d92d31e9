// Writes dns_txt_fuzz's seeds: TXT records in wire form, as phones advertise them.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

// Puts a length byte before each string and writes one file per record, txt0 upwards, into a
// folder that must already exist, since ofstream creates none. One byte is enough because the
// strings listed are all far shorter than 256 bytes.
int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    (argc == 2 ? std::cout : std::cerr) << "usage: dns_txt_fuzz_seeds <folder>\n";
    return argc == 2 ? 0 : 64;
  }
  const std::vector<std::vector<std::string>> records = {
      {"v=1"},
      {"v=1", "pt=0123456789abcdef"},
      {"V=1", "PT=0123456789ABCDEF", "name=Lena's phone"},
      {"", "v=1", "x"},
      {"v=1", "v=1"},
      {"_olvo._tcp.local."},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string wire;
    for (const auto& s : records[i]) {
      wire += static_cast<char>(s.size());
      wire += s;
    }
    std::ofstream(std::string(argv[1]) + "/txt" + std::to_string(i), std::ios::binary) << wire;
  }
  return 0;
}
