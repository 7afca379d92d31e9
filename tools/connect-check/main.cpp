// The connection manager's TLS roads with the feeder's real Winsock, Schannel and registry store:
//   olvo-connect-check certificate <file>
//     makes the test PC's RSA key and certificate, writes the certificate (DER) to <file> and prints
//     "pc key pin <hex>", the pin the phone sees;
//   olvo-connect-check run <certificate file> [--paired <phone pin>] -- <olvo-feeder options>
//     stores the phone (when given) and runs the connection manager with the options, printing what the
//     feeder prints, then "exit code N" and one "stored <pin>" line for each phone in the store.
// Wine's Schannel has no TLS 1.3 and its CNG no ECDSA, so the PC's identity is the RSA certificate and
// TLS 1.2 is taken; everything else is the program's own road. The process's HKEY_CURRENT_USER is a key of
// this check's own (made anew by "certificate"), so the store and the key container of one check never meet
// those of other tests.
#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>
// Media Foundation after windows.h.
#include <mfapi.h>
#include <objbase.h>
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feeder/program/command_line.h"
#include "feeder/session/connection_manager_win.h"
#include "feeder/base/event_line.h"
#include "feeder/net/identity.h"
#include "feeder/testing/test_certificates_win.h"
#include "shared/hex.h"
#include "shared/pairing/paired_phones.h"
#include "shared/unique_key_win.h"

namespace {

using olvo::KeyPin;
using namespace olvo::feeder;

constexpr wchar_t kRoot[] = L"Software\\OlvoTests\\ConnectCheck";
constexpr wchar_t kContainer[] = L"Olvo connect check PC";

// Points HKEY_CURRENT_USER at this check's own key; `fresh` empties it first.
bool use_own_hive(bool fresh) {
  if (fresh) RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
  olvo::UniqueKey root;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, root.put(),
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegOverridePredefKey(HKEY_CURRENT_USER, root.get()) == ERROR_SUCCESS;
}

int make_certificate(const wchar_t* file) {
  if (!use_own_hive(true)) {
    std::printf("cannot point the registry at the check's own key\n");
    return 1;
  }
  const UniqueCertContext made = test::make_rsa_client_certificate(kContainer);
  const std::optional<KeyPin> pin = made ? test::any_key_pin(made.get()) : std::nullopt;
  std::ofstream out(file, std::ios::binary);
  if (!pin || !out.write(reinterpret_cast<const char*>(made.get()->pbCertEncoded),
                         static_cast<std::streamsize>(made.get()->cbCertEncoded))) {
    std::printf("cannot make the test PC's certificate: %lu\n", GetLastError());
    return 1;
  }
  out.close();
  std::printf("pc key pin %s\n", olvo::to_hex_narrow(*pin).c_str());
  return 0;
}

// The certificate of the certificate step, with its key in the container that step left.
std::optional<Identity> load_certificate(const std::wstring& file) {
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  const std::vector<BYTE> der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  UniqueCertContext context = test::context_of(der);
  if (!context) return std::nullopt;
  CRYPT_KEY_PROV_INFO key_info{};
  key_info.pwszContainerName = const_cast<LPWSTR>(kContainer);
  key_info.pwszProvName = const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W);
  key_info.dwProvType = PROV_RSA_AES;
  key_info.dwKeySpec = AT_KEYEXCHANGE;
  if (!CertSetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &key_info)) {
    return std::nullopt;
  }
  const std::optional<KeyPin> pin = test::any_key_pin(context.get());
  if (!pin) return std::nullopt;
  return Identity{std::move(context), *pin};
}

int run(const std::vector<std::wstring_view>& args) {
  // run <certificate> [--paired <pin>] -- <options>
  if (args.size() < 3) return 64;
  const std::wstring certificate(args[1]);
  std::size_t at = 2;
  std::optional<KeyPin> paired;
  if (args[at] == L"--paired" && at + 1 < args.size()) {
    paired = olvo::pairing::parse_key_pin(args[at + 1]);
    if (!paired) return 64;
    at += 2;
  }
  if (at >= args.size() || args[at] != L"--") return 64;
  const std::vector<std::wstring_view> options(args.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                               args.end());
  const StartPlan plan = read_command_line(options, [] { enable_events(); });
  if (plan.mode != StartMode::phone) {
    std::printf("the options name no phone connection\n");
    return 64;
  }
  if (!use_own_hive(false)) {
    std::printf("cannot point the registry at the check's own key\n");
    return 1;
  }
  if (paired && !olvo::pairing::store_paired_phone(*paired, L"Test iPhone")) {
    std::printf("cannot store the paired phone\n");
    return 1;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
      FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
    std::printf("Media Foundation could not start\n");
    return 1;
  }
  const TlsSetup tls{[&certificate] { return load_certificate(certificate); }, TlsVersion::tls1_2};
  const int code = run_phone_stream(plan.options, tls);
  std::fflush(stdout);
  std::printf("exit code %d\n", code);
  for (const auto& phone : olvo::pairing::load_paired_phones()) {
    std::printf("stored %s\n", olvo::to_hex_narrow(phone.pin).c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring_view> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == L"certificate") return make_certificate(argv[2]);
  if (!args.empty() && args[0] == L"run") {
    const int code = run(args);
    // Threads left behind (a decoder that did not stop) must not hold the check's end.
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(code));
  }
  std::printf("usage: olvo-connect-check certificate FILE | run FILE [--paired PIN] -- OPTIONS\n");
  return args.size() == 1 && args[0] == L"--help" ? 0 : 64;
}
