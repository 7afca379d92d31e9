#include "feeder/program/command_line.h"

#include <limits>
#include <optional>
#include <string>

#include "shared/wire/wire_protocol.h"

namespace olvo::feeder {
namespace {

// A decimal number that takes the whole text and fits in 64 bits.
std::optional<std::uint64_t> whole_decimal(std::wstring_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const wchar_t unit : text) {
    if (unit < L'0' || unit > L'9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(unit - L'0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

StartPlan read_command_line(std::span<const std::wstring_view> args, const std::function<void()>& on_events) {
  StartPlan plan;
  PhoneOptions& o = plan.options;
  bool plain = false;
  bool port_given = false;
  bool unpair_all = false;
  bool events = false;
  const StartPlan usage{};

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring_view arg = args[i];
    // The value of an option is the next argument, whatever it is.
    const auto value = [&]() -> std::optional<std::wstring_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == L"--software") {
      o.software = true;
    } else if (arg == L"--gpu") {
      const auto name = value();
      if (!name || name->empty()) return usage;
      o.gpu = *name;
    } else if (arg == L"--seconds") {
      const auto text = value();
      const auto n = text ? whole_decimal(*text) : std::nullopt;
      if (!n) return usage;
      o.seconds = *n;
    } else if (arg == L"--host") {
      const auto host = value();
      if (!host) return usage;
      o.host = *host;
    } else if (arg == L"--port") {
      const auto port = value();
      if (!port) return usage;
      o.port = *port;
      port_given = true;
    } else if (arg == L"--tls") {
      o.tls = true;
    } else if (arg == L"--pair") {
      o.tls = true;
      o.pair = true;
    } else if (arg == L"--plain") {
      plain = true;
    } else if (arg == L"--unpair-all") {
      unpair_all = true;
    } else if (arg == L"--render-waiting") {
      const auto folder = value();
      if (!folder) return usage;
      plan.mode = StartMode::render_waiting;
      plan.render_folder = *folder;
      return plan;
    } else if (arg == L"--events") {
      // Once only: a second stdin reader on the same pipe would take half of the commands.
      if (!events && on_events) on_events();
      events = true;
    } else if (arg == L"--csv") {
      const auto file = value();
      if (!file) return usage;
      o.csv_path = *file;
    } else if (arg == L"--stall-decoder") {
      const auto text = value();
      const auto ms = text ? whole_decimal(*text) : std::nullopt;
      if (!ms || *ms < 1 || *ms > 60000) return usage;
      o.stall_decoder_ms = static_cast<std::uint32_t>(*ms);
    } else {
      return usage;
    }
  }

  if (unpair_all) {
    plan.mode = StartMode::unpair_all;
    return plan;
  }
  if (plain && o.tls) return usage;
  if (port_given && o.host.empty()) return usage;
  if (o.host.empty() && !o.tls && !plain) {
    plan.mode = StartMode::test_pattern;
    return plan;
  }
  if (!port_given) o.port = std::to_wstring(o.tls ? olvo::v1::kTlsPort : olvo::v1::kPlainPort);
  plan.mode = StartMode::phone;
  return plan;
}

}  // namespace olvo::feeder
