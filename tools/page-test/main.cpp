// Prints a text's pairing QR code the way olvo-helper hands it to the page: the side in modules on the first
// line, then the modules as "0"/"1" characters, row after row. The page's browser test draws these and reads
// the drawing back with zbarimg.
#include <cstdio>
#include <string>

#include "shared/pairing/pairing_code.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: olvo-qr-modules TEXT\n", stderr);
    return 64;
  }
  const auto code = olvo::pairing::encode_pairing_code(argv[1]);
  if (!code) {
    std::fputs("the text does not fit a QR code\n", stderr);
    return 1;
  }
  std::string modules;
  modules.reserve(code->modules.size());
  for (const bool dark : code->modules) modules.push_back(dark ? '1' : '0');
  std::printf("%d\n%s\n", code->size, modules.c_str());
  return 0;
}
