// Seeds for app_server_fuzz: requests as app windows and the page send them, as UTF-16 bytes.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  // Takes one argument, the folder for the seed files; it must already exist, since ofstream
  // creates files but not folders.
  if (argc != 2) return 64;
  const char16_t* seeds[] = {
      uR"({"id":1,"method":"app.info"})",
      uR"({"id":2147483647,"method":"app.set_autostart","params":{"on":true}})",
      uR"({"id":3,"method":"phone.set","params":{"setting":3,"option":65535}})",
      uR"({"id":4,"method":"phones.remove","params":{"pin":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}})",
      uR"({"id":5,"method":"preview.set","params":{"on":false}})",
      uR"({"id":6,"method":"pairing.start","params":{}})",
      uR"({"method":"app.state","id":7.0})",
      uR"({"id":8,"method":"x","params":null,"extra":[1,2]})",
  };
  int n = 0;
  for (const char16_t* seed : seeds) {
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    // Stops at the terminating zero, so a file holds the text alone: two bytes for each unit and
    // no null at the end.
    for (const char16_t* p = seed; *p; ++p) {
      // Low byte first, as the fuzz target puts units together: "{" (0x7B) is written as 7B 00.
      out.put(static_cast<char>(*p & 0xFF));
      out.put(static_cast<char>(*p >> 8));
    }
  }
  return 0;
}
