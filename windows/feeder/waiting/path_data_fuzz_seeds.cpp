// Writes seed inputs for the path-data fuzzer into the folder given as the one argument.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("usage: path_data_fuzz_seeds <folder>\n", argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  const char* seeds[] = {
      "M10 20 L30 40 H50 V60 Z",
      "m10,20 20,20h20v20z M1.5.5 1 1",
      "M0 0 C0 10 10 10 10 0 S20 -10 20 0 Q3 3 6 0 T12 0 z l1 1",
      "<svg><!-- c --><path id=\"mark\" fill-rule=\"evenodd\" d=\"M0 0 L1 1 &amp; Z\"/></svg>",
  };
  int n = 0;
  for (const char* seed : seeds) {
    std::ofstream out(std::string(argv[1]) + "/seed-" + std::to_string(n++), std::ios::binary);
    out << seed;
    if (!out) return 1;
  }
  return 0;
}
