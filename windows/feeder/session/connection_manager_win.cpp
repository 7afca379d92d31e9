#include "feeder/session/connection_manager_win.h"

#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "feeder/camera/preview_writer.h"
#include "feeder/camera/vcam_writer.h"
#include "feeder/decode/decode_pipeline.h"
#include "feeder/decode/decoder_choice.h"
#include "feeder/decode/h264_decoder.h"
#include "feeder/decode/thread_apartment.h"
#include "feeder/net/phone_browser.h"
#include "feeder/net/phone_browser_win.h"
#include "feeder/net/plain_channel.h"
#include "feeder/net/tcp.h"
#include "feeder/program/stop_win.h"
#include "feeder/session/connection_manager.h"
#include "feeder/waiting/pairing_window.h"
#include "feeder/waiting/waiting_picture.h"
#include "shared/pc_name.h"

namespace olvo::feeder {
namespace {

class WinsockStart {
 public:
  WinsockStart() {
    WSADATA data;
    ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockStart() {
    if (ok_) WSACleanup();
  }
  WinsockStart(const WinsockStart&) = delete;
  WinsockStart& operator=(const WinsockStart&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class SocketConnection final : public PhoneConnection {
 public:
  SocketConnection(UniqueSocket socket, const _CERT_CONTEXT* certificate, TlsVersion lowest)
      : socket_(std::move(socket)), certificate_(certificate), lowest_(lowest) {}

  std::unique_ptr<Channel> plain() override { return std::make_unique<PlainChannel>(std::move(socket_)); }

  SecureResult<> secure(const PinAcceptor& accept) override {
    return TlsChannel::connect(std::move(socket_), certificate_, accept, olvo::v1::kApplicationProtocol,
                               lowest_);
  }

 private:
  UniqueSocket socket_;
  const _CERT_CONTEXT* certificate_;
  TlsVersion lowest_;
};

class BrowserFinder final : public PhoneFinder {
 public:
  explicit BrowserFinder(Console console) : browser_(make_dns_browse_backend(), console) {}

  std::optional<discovery::PhoneRecord> wait_for_phone(
      const std::optional<pairing::PairingTag>& tag) override {
    return browser_.wait_for_phone(tag);
  }
  void note_failure(const discovery::PhoneRecord& phone) override { browser_.note_failure(phone); }
  void note_connected(const discovery::PhoneRecord& phone) override { browser_.note_connected(phone); }

 private:
  PhoneBrowser browser_;
};

class CameraWaitingScreen final : public WaitingScreenPort {
 public:
  explicit CameraWaitingScreen(VcamWriter& camera)
      : screen_(camera, WaitingLoop::Hooks{
                            [](WaitingState state, std::wstring_view text) {
                              // Direct2D and WIC are called from this thread's own multithreaded apartment.
                              const ThreadApartment apartment;
                              return render_frame(state, text);
                            },
                            [&camera] { return camera.last_video_time(); },
                            [] { return system_clock().now_us(); },
                        }) {}

  void set_state(WaitingState state, std::wstring_view text) override { screen_.set_state(state, text); }

 private:
  WaitingScreen screen_;
};

// The certificate store, the registry's paired phones and the pairing window.
class WindowsIdentity final : public IdentityPort {
 public:
  explicit WindowsIdentity(const TlsSetup& tls) : tls_(tls) {}

  olvo::v1::Hello hello() override { return make_hello(); }
  std::optional<KeyPin> load_identity() override {
    identity_ = tls_.load_identity ? tls_.load_identity() : std::nullopt;
    if (!identity_) return std::nullopt;
    return identity_->pin;
  }
  std::optional<pairing::PairingOffer> make_offer(const KeyPin& pc_pin, std::uint64_t now_us) override {
    return pairing::make_pairing_offer(pc_pin, now_us, olvo::this_pc_name());
  }
  bool show_pairing_window(const std::string& uri, const std::wstring& caption) override {
    window_.reset();
    window_ = PairingWindow::show(uri, caption);
    return window_ != nullptr;
  }
  void close_pairing_window() override { window_.reset(); }
  std::vector<pairing::PairedPhone> paired_phones() override { return pairing::load_paired_phones(); }
  PhoneStore& phone_store() override { return registry_phone_store(); }

  // This PC's certificate once the identity is loaded; null before (plain connections).
  const _CERT_CONTEXT* certificate() const { return identity_ ? identity_->certificate.get() : nullptr; }

 private:
  const TlsSetup& tls_;
  std::optional<Identity> identity_;
  std::unique_ptr<PairingWindow> window_;
};

// Winsock, DNS-SD and Schannel.
class WindowsNetwork final : public NetworkPort {
 public:
  WindowsNetwork(const TlsSetup& tls, const WindowsIdentity& identity, Console console)
      : lowest_(tls.lowest), identity_(identity), console_(console) {}

  bool start() override { return winsock_.emplace().ok(); }
  std::unique_ptr<PhoneFinder> start_browser() override { return std::make_unique<BrowserFinder>(console_); }
  TcpAttempt connect(const std::wstring& host, const std::wstring& port) override {
    ConnectResult socket = connect_tcp(host, port);
    if (!socket) return std::move(socket).failure();
    return std::make_unique<SocketConnection>(std::move(socket).value(), identity_.certificate(), lowest_);
  }

 private:
  TlsVersion lowest_;
  const WindowsIdentity& identity_;
  Console console_;
  std::optional<WinsockStart> winsock_;
};

// Media Foundation's decoders, the camera section, the preview and the waiting screen on the camera.
class WindowsVideoOutput final : public VideoOutputPort {
 public:
  explicit WindowsVideoOutput(const PhoneOptions& options)
      : choice_(factory_, options.software ? DecoderKind::software : DecoderKind::hardware, options.gpu,
                options.stall_decoder_ms) {}

  bool prepare_decoder() override { return choice_.create(); }
  bool renew_decoder() override { return choice_.ensure(); }
  std::unique_ptr<SessionPipeline> make_pipeline(CsvWriter& csv) override {
    return std::make_unique<DecodePipeline>(choice_, &camera_, &preview_, &csv);
  }
  CameraPort& camera() override { return camera_; }
  std::unique_ptr<WaitingScreenPort> start_waiting_screen() override {
    return std::make_unique<CameraWaitingScreen>(camera_);
  }

 private:
  MediaFoundationDecoderFactory factory_;
  DecoderChoice choice_;
  VcamWriter camera_;
  PreviewWriter preview_;
};

}  // namespace

TlsSetup program_tls_setup() {
  return TlsSetup{[] { return load_identity(kIdentityName); }, TlsVersion::tls1_3};
}

int run_phone_stream(const PhoneOptions& options, const TlsSetup& tls) {
  // The run ends before its ports; the network needs the identity's certificate.
  WindowsVideoOutput video(options);
  WindowsIdentity identity(tls);
  WindowsNetwork network(tls, identity, Console{});
  ConnectionPorts ports;
  ports.network = &network;
  ports.identity = &identity;
  ports.video = &video;
  ports.watch_stop = &register_console_ctrl;
  ConnectionRun run(options, std::move(ports));
  return run.run();
}

int run_phone_stream(const PhoneOptions& options) {
  return run_phone_stream(options, program_tls_setup());
}

}  // namespace olvo::feeder
