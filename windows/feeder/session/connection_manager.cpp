#include "feeder/session/connection_manager.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "shared/hex.h"
#include "shared/text.h"

namespace olvo::feeder {

namespace {

// How long a pairing code stays valid, in the whole minutes that the texts name.
constexpr std::uint64_t kCodeMinutes = pairing::kOfferLifetimeUs / 60'000'000;
static_assert(kCodeMinutes * 60'000'000 == pairing::kOfferLifetimeUs);

constexpr std::int32_t kHostUnreachable = 10065;  // WSAEHOSTUNREACH

constexpr char kRefusedThisPc[] = "The phone refused this PC: it does not know this PC's key.";

std::string narrow(const std::wstring& text) {
  return printable(text);
}

void watch_stop(const ConnectionPorts& ports) {
  if (ports.watch_stop) ports.watch_stop();
}

}  // namespace

AfterSession after_session(Session::End end, std::optional<std::uint8_t> bye_reason, bool pairing) {
  AfterSession next;
  switch (end) {
    case Session::End::stopped:
      next.exit_code = ExitCode::stopped;
      break;
    case Session::End::protocol_violation:
      next.exit_code = ExitCode::protocol_violation;
      break;
    case Session::End::decoder_failed:
      next.exit_code = ExitCode::decoder_failed;
      break;
    case Session::End::no_common_version:
      // The session has said why and set the picture; an older app is not updated within a second.
      next.wait_ms = kVersionWaitMs;
      break;
    case Session::End::reconnect:
      next.wait_ms = kRetryWaitMs;
      next.searching = true;
      // The background and removed-this-PC pictures that the session set tell the user more than the idle
      // one.
      if (bye_reason != v1::bye_reason::background && bye_reason != v1::bye_reason::unpaired) {
        next.waiting = pairing ? WaitingState::pairing : WaitingState::open_app;
      }
      break;
    case Session::End::not_paired:
      next.wait_ms = kRetryWaitMs;
      next.not_scanned_hint = true;
      break;
  }
  return next;
}

AfterTlsFailure after_tls_failure(TlsReason reason, bool pairing, bool found) {
  AfterTlsFailure next;
  if (reason == TlsReason::phone_not_accepted) {
    next.skipped = true;
    return next;
  }
  // While pairing, a refusal is what a phone that does not know this PC yet answers.
  next.show_code = pairing;
  next.refused_hint = !pairing;
  next.wait_ms = found ? 0 : kRetryWaitMs;
  return next;
}

std::string endpoint_text(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::wstring pairing_caption(std::string_view pc_name) {
  return L"Open Olvo on your iPhone, tap \u201CPair with a PC\u201D and scan this code.\n" +
         olvo::to_utf16(pc_name) + L" \u00B7 valid for " + std::to_wstring(kCodeMinutes) + L" minutes";
}

TcpAttempt connect_found_phone(const discovery::PhoneRecord& phone, const std::wstring& port,
                               std::wstring& host, const TcpConnector& connect) {
  TcpAttempt last = Failure<TcpReason>{TcpReason::no_address, kHostUnreachable, {}};
  for (const std::uint32_t address : phone.addresses) {
    host = olvo::to_utf16(endpoint_text(address));
    last = connect(host, port);
    if (last) return last;
  }
  return last;
}

ConnectionRun::ConnectionRun(const PhoneOptions& options, ConnectionPorts ports)
    : options_(options),
      ports_(std::move(ports)),
      network_(*ports_.network),
      identity_(*ports_.identity),
      video_(*ports_.video),
      browsing_(options.host.empty()) {}

// Members go in reverse order: the waiting screen's thread first, the pairing window with the offer.
ConnectionRun::~ConnectionRun() {
  waiting_.reset();
  browser_.reset();
  if (window_open_) identity_.close_pairing_window();
}

void ConnectionRun::print(std::string_view text) {
  ports_.console.out->write(text);
}

void ConnectionRun::print_error(std::string_view text) {
  ports_.console.err->write(text);
}

void ConnectionRun::emit(const Event& event) {
  if (ports_.events != nullptr) {
    ports_.events->emit(event);
  } else {
    emit_event(event);
  }
}

bool ConnectionRun::events_on() const {
  return ports_.events != nullptr ? ports_.events->enabled() : events_enabled();
}

void ConnectionRun::set_waiting(WaitingState state) {
  if (waiting_) waiting_->set_state(state, {});
}

bool ConnectionRun::deadline_passed() {
  return deadline_us_ != 0 && ports_.clock->now_us() >= deadline_us_;
}

bool ConnectionRun::wait(std::uint32_t ms) {
  return wait_unless_stopped(*ports_.clock, ms, deadline_us_, [this] { return ports_.stop_requested(); });
}

int ConnectionRun::run() {
  if (const std::optional<ExitCode> code = start_up()) return static_cast<int>(*code);
  for (;;) {
    if (const std::optional<ExitCode> code = attempt()) return static_cast<int>(*code);
    if (ports_.stop_requested()) return static_cast<int>(ExitCode::stopped);
  }
}

std::optional<ExitCode> ConnectionRun::start_up() {
  if (options_.tls && !options_.pair && identity_.paired_phones().empty()) {
    return wait_without_phones(options_.seconds, ports_);
  }
  if (!network_.start()) {
    print_error("Winsock could not start\n");
    return ExitCode::error;
  }
  if (!video_.prepare_decoder()) return ExitCode::error;
  if (!options_.csv_path.empty() && !csv_.open(options_.csv_path)) {
    print_error(fmt::format("cannot open {}\n", printable(options_.csv_path)));
    return ExitCode::error;
  }
  watch_stop(ports_);
  hello_ = identity_.hello();

  if (options_.tls) {
    const std::optional<KeyPin> pin = identity_.load_identity();
    if (!pin) return ExitCode::error;
    pc_pin_ = *pin;
    print(fmt::format("TLS 1.3. This PC's key pin: {}\n", olvo::to_hex_narrow(pc_pin_)));
  }
  if (options_.pair) {
    offer_ = identity_.make_offer(pc_pin_, ports_.clock->now_us());
    if (!offer_) {
      print_error("cannot make a pairing code\n");
      return ExitCode::error;
    }
    if (!browsing_) {
      print("Pairing: connecting to the phone first, to see whether it is paired already.\n");
    }
  }
  if (browsing_) {
    browser_ = network_.start_browser();
    print("Looking for the phone on the network (open Olvo on it, on the same network as this PC).\n");
    emit(events::Searching{});
    if (offer_ && !show_pairing_code()) return ExitCode::error;
  }

  waiting_ = video_.start_waiting_screen();
  set_waiting(offer_ ? WaitingState::pairing : WaitingState::open_app);
  if (options_.seconds != 0) deadline_us_ = ports_.clock->now_us() + options_.seconds * 1'000'000;
  if (ports_.stop_requested()) return ExitCode::stopped;
  return std::nullopt;
}

std::optional<ExitCode> ConnectionRun::attempt() {
  if (deadline_passed()) return ExitCode::stopped;
  if (code_shown_ && ports_.clock->now_us() >= code_expiry_us_) {
    print_error("The pairing code expired. Run with --pair again.\n");
    emit(events::PairingExpired{});
    return ExitCode::pairing_expired;
  }
  video_.camera().open(ports_.clock->now_us());

  std::wstring host = options_.host;
  std::wstring port = options_.port;
  std::optional<discovery::PhoneRecord> found;
  if (browsing_) {
    found = browser_->wait_for_phone(offer_ ? std::optional(offer_->tag) : std::nullopt);
    if (!found) return std::nullopt;
    port = options_.tls ? std::to_wstring(found->port) : std::to_wstring(olvo::v1::kPlainPort);
    if (!found->addresses.empty() && notes_.found(found->instance)) {
      print(fmt::format("Found a phone on the network: {} at {}\n", printable(found->instance),
                        endpoint_text(found->addresses.front())));
    }
  }

  TcpAttempt tcp = found ? connect_found_phone(*found, port, host,
                                               [this](const std::wstring& h, const std::wstring& p) {
                                                 return network_.connect(h, p);
                                               })
                         : network_.connect(host, port);
  if (!tcp) {
    const std::int32_t error = tcp.failure().code;
    if (notes_.connect_failed(error)) {
      print(
          fmt::format("cannot connect to {}:{} (Winsock error {}); is the app open on the phone? Retrying.\n",
                      narrow(host), narrow(port), error));
    }
    if (found) {
      browser_->note_failure(*found);
    } else if (!wait(kRetryWaitMs)) {
      return ExitCode::stopped;
    }
    return std::nullopt;
  }
  notes_.connected();
  PhoneConnection& connection = *tcp.value();
  if (!options_.tls) return run_session(connection.plain(), std::nullopt, std::nullopt, host, port, found);
  return secure(connection, host, port, found);
}

std::optional<ExitCode> ConnectionRun::secure(PhoneConnection& connection, const std::wstring& host,
                                              const std::wstring& port,
                                              const std::optional<discovery::PhoneRecord>& found) {
  const std::vector<pairing::PairedPhone> phones = identity_.paired_phones();
  const std::uint64_t started = ports_.clock->now_us();
  // A phone named on the command line is the one the user means; while pairing, the phone proves itself with
  // the code after the handshake. A phone found on the network must be paired already.
  const bool accept_any = !found || offer_.has_value();
  SecureResult<> secured = connection.secure(
      [accept_any, &phones](const KeyPin& pin) { return accept_any || pairing::is_paired(phones, pin); });

  if (secured) {
    SecureLink& link = *secured.value();
    if (link.application_protocol() != olvo::v1::kApplicationProtocol) {
      print_error("The app on the iPhone is older than Olvo on this PC: update it.\n");
      emit(events::Version{"phone"});
      set_waiting(WaitingState::update_phone);
      if (found) browser_->note_failure(*found);
      if (!wait(kVersionWaitMs)) return ExitCode::stopped;
      return std::nullopt;
    }
    if (link.await_data(kPostHandshakeWaitMs)) {
      const KeyPin pin = link.phone_pin();
      const double ms = static_cast<double>(elapsed_us(started, ports_.clock->now_us())) / 1000.0;
      print(fmt::format("TLS 1.3 handshake in {:.1f} ms, {}. The phone's key pin: {}\n", ms,
                        narrow(link.cipher_suite()), olvo::to_hex_narrow(pin)));
      std::optional<PairingGate> gate;
      if (pairing::is_paired(phones, pin)) {
        if (offer_) gate = PairingGate{&*offer_, pin, pc_pin_, false, [this] { on_paired(); }};
      } else if (!offer_) {
        print_error("This phone is not paired with this Windows user. Run with --pair to pair it.\n");
        return ExitCode::not_paired;
      } else {
        if (!show_pairing_code()) return ExitCode::error;
        gate = PairingGate{&*offer_, pin, pc_pin_, true, [this] { on_paired(); }};
      }
      return run_session(std::move(secured).value(), pin, std::move(gate), host, port, found);
    }
    secured = Failure<TlsReason>{TlsReason::pc_not_accepted, 0, olvo::to_utf16(kRefusedThisPc)};
  }

  const Failure<TlsReason>& failure = secured.failure();
  const AfterTlsFailure next = after_tls_failure(failure.reason, offer_.has_value(), found.has_value());
  if (found) browser_->note_failure(*found);
  if (next.skipped) {
    if (notes_.skipped(failure.text)) {
      print(fmt::format("Skipped a phone at {} that this Windows user has not paired ({}).\n", narrow(host),
                        narrow(failure.text)));
    }
    return std::nullopt;
  }
  if (next.show_code && !show_pairing_code()) return ExitCode::error;
  if (notes_.tls_failed(failure.text)) {
    print_error(narrow(failure.text) + "\n");
    if (next.refused_hint) {
      print_error("If this PC was removed on the phone, pair it again with --pair.\n");
      emit(events::Refused{to_utf8(host)});
      set_waiting(WaitingState::unpaired);
    }
  }
  if (next.wait_ms != 0 && !wait(next.wait_ms)) return ExitCode::stopped;
  return std::nullopt;
}

std::optional<ExitCode> ConnectionRun::run_session(std::unique_ptr<Channel> channel,
                                                   std::optional<KeyPin> phone_pin,
                                                   std::optional<PairingGate> gate, const std::wstring& host,
                                                   const std::wstring& port,
                                                   const std::optional<discovery::PhoneRecord>& found) {
  emit(events::Connected{to_utf8(host)});
  if (found) {
    browser_->note_connected(*found);
    print(
        fmt::format("connected to {}:{}, found on the network as {} (Ctrl+C stops and prints the summary)\n",
                    narrow(host), narrow(port), printable(found->instance)));
  } else {
    print(fmt::format("connected to {}:{} (Ctrl+C stops and prints the summary)\n", narrow(host),
                      narrow(port)));
  }
  if (!video_.renew_decoder()) return ExitCode::error;

  SessionPorts ports;
  ports.clock = ports_.clock;
  ports.camera = &video_.camera();
  ports.waiting_screen = waiting_.get();
  ports.phones = &identity_.phone_store();
  ports.commands = ports_.commands;
  ports.events = ports_.events;
  ports.console = ports_.console;
  ports.stop_requested = [this] { return ports_.stop_requested(); };
  ports.csv = &csv_;
  Session session(std::move(channel), phone_pin, hello_, video_.make_pipeline(csv_), deadline_us_,
                  std::move(gate), ports);
  const Session::End end = session.run();
  if (end != Session::End::not_paired) session.print_summary();

  AfterSession next = after_session(end, session.bye_reason(), offer_.has_value());
  if (next.exit_code) return next.exit_code;
  if (next.waiting) set_waiting(*next.waiting);
  if (next.searching) emit(events::Searching{});
  if (next.not_scanned_hint) {
    if (notes_.not_scanned_hint()) {
      print("The phone has not scanned this PC's code yet. In Olvo, tap \"Pair with a PC\" and scan it.\n");
    }
    // The browser's back-off takes the place of the pause.
    if (found) {
      browser_->note_failure(*found);
      next.wait_ms = 0;
    }
  }
  // The session, and with it the connection, lives through the wait.
  if (!wait(next.wait_ms)) return ExitCode::stopped;
  return std::nullopt;
}

bool ConnectionRun::show_pairing_code() {
  if (code_offered_) return true;
  code_offered_ = true;
  // The code's lifetime counts from its first showing.
  code_expiry_us_ = ports_.clock->now_us() + pairing::kOfferLifetimeUs;
  if (events_on()) {
    emit(events::PairingCode{offer_->uri, pairing::kOfferLifetimeUs / 1'000'000});
    code_shown_ = true;
    return true;
  }
  if (window_open_) identity_.close_pairing_window();
  window_open_ = identity_.show_pairing_window(offer_->uri, pairing_caption(offer_->pc_name));
  if (!window_open_) {
    print_error("cannot show the pairing code\n");
    return false;
  }
  code_shown_ = true;
  print(fmt::format(
      "Pairing: open Olvo on the iPhone, tap \"Pair with a PC\" and scan the code in the window. It is valid "
      "for {} minutes.\n",
      kCodeMinutes));
  return true;
}

void ConnectionRun::on_paired() {
  if (window_open_) {
    identity_.close_pairing_window();
    window_open_ = false;
  }
  code_shown_ = false;
  offer_.reset();
}

ExitCode wait_without_phones(std::uint64_t seconds, const ConnectionPorts& ports) {
  watch_stop(ports);
  ports.console.out->write(
      "No phone is paired with this Windows user yet. Add one in Olvo on this PC, or run olvo-feeder "
      "--pair.\n");
  if (ports.events != nullptr) {
    ports.events->emit(events::NoPhones{});
  } else {
    emit_event(events::NoPhones{});
  }
  const std::unique_ptr<WaitingScreenPort> screen = ports.video->start_waiting_screen();
  screen->set_state(WaitingState::no_phone, {});
  Clock& clock = *ports.clock;
  const std::uint64_t deadline = seconds != 0 ? clock.now_us() + seconds * 1'000'000 : 0;
  while (wait_unless_stopped(clock, kNoPhonesTickMs, deadline, ports.stop_requested)) {
  }
  return ExitCode::stopped;
}

}  // namespace olvo::feeder
