#include "feeder/session/connection_manager_win.h"

#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "feeder/session/connection_manager.h"
#include "feeder/decode/decoder_choice.h"
#include "feeder/decode/h264_decoder.h"
#include "feeder/waiting/pairing_window.h"
#include "feeder/net/phone_browser.h"
#include "feeder/net/phone_browser_win.h"
#include "feeder/net/plain_channel.h"
#include "feeder/camera/preview_writer.h"
#include "feeder/session/session_pipeline.h"
#include "feeder/program/stop_win.h"
#include "feeder/net/tcp.h"
#include "feeder/decode/thread_apartment.h"
#include "feeder/camera/vcam_writer.h"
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

  SecureResult secure(const PinAcceptor& accept) override {
    TlsConnectResult r =
        TlsChannel::connect(std::move(socket_), certificate_, accept, kApplicationProtocol, lowest_);
    SecureResult result;
    if (r.channel) result.link = make_secure_link(std::move(r.channel));
    result.reason = r.reason;
    result.error = std::move(r.error);
    return result;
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

class WindowsEnvironment final : public ConnectionEnvironment {
 public:
  WindowsEnvironment(const PhoneOptions& options, const TlsSetup& tls)
      : tls_(tls),
        choice_(factory_, options.software ? kSoftwareDecoder : kHardwareDecoder, options.gpu,
                options.stall_decoder_ms) {}

  Clock& clock() override { return system_clock(); }
  bool stop_requested() override { return feeder::stop_requested(); }
  void register_stop_handler() override { register_console_ctrl(); }
  bool start_network() override { return winsock_.emplace().ok(); }
  bool prepare_decoder() override { return choice_.create(); }
  bool renew_decoder() override { return choice_.ensure(); }
  std::unique_ptr<SessionPipeline> make_pipeline(CsvWriter& csv) override {
    return std::make_unique<DecodeSessionPipeline>(choice_, &camera_, &preview_, &csv);
  }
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
  std::unique_ptr<PhoneFinder> start_browser() override { return std::make_unique<BrowserFinder>(console); }
  TcpAttempt connect(const std::wstring& host, const std::wstring& port) override {
    ConnectResult r = connect_tcp(host, port);
    TcpAttempt attempt;
    attempt.error = r.error;
    if (r.socket) {
      attempt.connection = std::make_unique<SocketConnection>(
          std::move(*r.socket), identity_ ? identity_->certificate.get() : nullptr, tls_.lowest);
    }
    return attempt;
  }
  CameraPort& camera() override { return camera_; }
  std::unique_ptr<WaitingScreenPort> start_waiting_screen() override {
    return std::make_unique<CameraWaitingScreen>(camera_);
  }

 private:
  const TlsSetup& tls_;
  std::optional<WinsockStart> winsock_;
  MediaFoundationDecoderFactory factory_;
  DecoderChoice choice_;
  std::optional<Identity> identity_;
  std::unique_ptr<PairingWindow> window_;
  VcamWriter camera_;
  PreviewWriter preview_;
};

}  // namespace

TlsSetup program_tls_setup() {
  return TlsSetup{[] { return load_identity(kIdentityName); }, TlsVersion::tls1_3};
}

int run_phone_stream(const PhoneOptions& options, const TlsSetup& tls) {
  WindowsEnvironment env(options, tls);
  ConnectionRun run(options, env);
  return run.run();
}

int run_phone_stream(const PhoneOptions& options) {
  return run_phone_stream(options, program_tls_setup());
}

}  // namespace olvo::feeder
