/*
 * Runs the phone as a server on loopback. State, key, TLS, pairing code, camera and listener are
 * all prepared before the port is printed, so a bad option ends the program before a PC can
 * connect. Connections are then served one at a time: each becomes a plain or TLS Channel on which
 * a PhoneSession runs to its end. What the session reports decides whether the PC is remembered,
 * renamed or forgotten. State, camera and pairing code live across sessions, so the end of one
 * round decides whom the next one admits.
 */
#include "server.h"

#include "camera.h"
#include "identity.h"
#include "pairing_code.h"
#include "phone_session.h"
#include "phone_state.h"
#include "shared/hex.h"
#include "shared/pairing/pairing_offer.h"
#include "tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace olvo::phone {

namespace {

constexpr int kHandshakeTimeoutMs = 5000;

// Flushes after each line, since stdout is buffered in blocks when it goes to a pipe, and a
// program waiting for "listening port=" would not see it.
void line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The steady clock does not jump when the system time is set, as PhoneSession's clock must not.
// Its zero point is arbitrary.
std::uint64_t monotonic_us() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Returns a listening socket that the caller has to close, or -1 with `error` set.
int listen_on(std::uint16_t port, std::uint16_t& bound, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    // The message is built before the close, which could change errno.
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  // For port 0 the system has picked the port at bind, and only getsockname tells which.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  bound = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int serve(const Options& options, const std::atomic<bool>& stop) {
  std::string error;
  const bool tls = options.security != Security::plain;

  // The phone's lasting state: its key and the PCs it knows.
  PhoneState state;
  // Without a state file the state starts empty and is lost at exit, so a TLS phone has a new key
  // on each start.
  if (!options.state_file.empty()) {
    auto loaded = load_state_file(options.state_file, error);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    state = std::move(*loaded);
  }
  std::optional<Identity> identity;
  std::optional<TlsServer> server;
  if (tls) {
    identity = Identity::make(state.private_key, error);
    if (!identity) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // A new key is saved before any PC can connect; otherwise a later start could show a different
    // pin to PCs that had already seen this one.
    if (state.private_key.empty()) {
      state.private_key = identity->private_key_der();
      if (!options.state_file.empty() && !save_state_file(options.state_file, state, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
    }
    server = TlsServer::create(*identity, options.security == Security::tls12, error);
    if (!server) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::optional<PairingCode> code;
  if (!options.pairing_uri.empty()) {
    code = parse_pairing_uri(options.pairing_uri, error);
    if (!code) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }

  auto camera =
      Camera::open({options.width, options.height, options.fps, options.keyframe_interval, options.bframes},
                   options.h264_file, error);
  if (!camera) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  std::uint16_t port = 0;
  const int listener = listen_on(options.listen_port(), port, error);
  if (listener < 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The pin and tag lines come before the port line, so whoever has read the port can already find
  // them in the output.
  if (identity) line("phone key pin " + to_hex_narrow(identity->pin()));
  if (code) {
    // What the phone would advertise over DNS-SD while it pairs.
    const auto tag = pairing::pairing_tag(code->secret);
    if (tag) line("pairing tag " + to_hex_narrow(*tag) + " for \"" + code->pc_name + "\"");
  }
  line("listening port=" + std::to_string(port));

  int exit_code = 0;
  while (!stop.load()) {
    // Waits only briefly instead of blocking in accept, so that the loop gets back to the stop
    // flag.
    if (!wait_socket(listener, false, 100)) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    line("note connected");

    std::unique_ptr<Channel> channel;
    std::optional<KeyPin> pc_pin;
    if (tls) {
      // While pairing only the PC that showed the code may connect; otherwise only a PC paired before.
      const PinCheck check = [&](const KeyPin& pin) {
        // A pending code takes precedence over the state: even a PC paired before is refused
        // unless its pin is the one in the code.
        return code ? pin == code->pc_pin : state.find(pin) != nullptr;
      };
      TlsPeer peer;
      std::optional<KeyPin> refused;
      channel = server->accept(fd, check, kHandshakeTimeoutMs, peer, refused, error);
      if (!channel) {
        line("note refused: " + error + (refused ? " (PC key pin " + to_hex_narrow(*refused) + ")" : ""));
        // Under --once a refused connection counts as the one connection.
        if (options.once) {
          exit_code = 1;
          break;
        }
        continue;
      }
      pc_pin = peer.pin;
      line("note tls " + peer.version + " " + peer.cipher + " alpn=" + peer.protocol +
           " pc_pin=" + to_hex_narrow(peer.pin));
    } else {
      channel = std::make_unique<SocketChannel>(fd);
    }

    SessionConfig config;
    config.name = options.name;
    config.model = options.model;
    config.width = options.width;
    config.height = options.height;
    config.fps = options.fps;
    config.keyframe_interval = options.keyframe_interval;
    config.bframes = options.bframes;
    config.frames = options.frames;
    config.bye_reason = options.bye_reason;
    config.fault = options.fault;
    config.fault_at = options.fault_at;
    config.turn_at = options.turn_at;
    config.busy_with = options.busy_with;
    // Only TLS gives the PC's pin, so a plain connection never gets a pairing, even with a code.
    // Where `pc_pin` is set, `identity` is set too.
    if (code && pc_pin) config.pairing = PairingProofInput{code->secret, identity->pin(), *pc_pin};

    PhoneSession session(*channel, config, *camera, monotonic_us, line, &stop);
    const SessionEnd end = session.run();
    channel.reset();
    line(std::string("note session ended: ") + session_end_name(end));

    if (pc_pin) {
      bool changed = false;
      // Removal is tested first, as the PC's HELLO would otherwise put it straight back into the
      // state.
      if (session.removed_pc()) {
        changed = state.forget(*pc_pin);
      } else if (session.pc_name() && (session.proof_sent() || state.find(*pc_pin))) {
        state.remember(*pc_pin, *session.pc_name());  // a paired PC's name follows its HELLO
        changed = true;
      }
      // A failed save is reported but does not stop the server; the state in memory still holds
      // for later connections.
      if (changed && !options.state_file.empty() && !save_state_file(options.state_file, state, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
      }
    }
    // If no proof was sent the code stays, and the same PC can connect again to pair.
    if (session.proof_sent()) code.reset();  // paired: later connections need no proof
    if (end == SessionEnd::encoder_failed) exit_code = 1;
    if (options.once) break;
  }
  ::close(listener);
  return exit_code;
}

}  // namespace olvo::phone
