#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>

#include "feeder/connection_manager.h"
#include "feeder/connection_waits.h"
#include "feeder/csv_writer.h"
#include "feeder/decoder_choice.h"
#include "feeder/event_line.h"
#include "feeder/h264_decoder.h"
#include "feeder/output_sink.h"
#include "feeder/plain_channel.h"
#include "feeder/preview_writer.h"
#include "feeder/session_pipeline.h"
#include "feeder/stop_win.h"
#include "feeder/tcp.h"
#include "feeder/vcam_writer.h"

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

std::string quoted(const std::wstring& text) { return json_quote(printable(text)); }

}  // namespace

int run_phone_stream(const PhoneOptions& options) {
  OutputSink& out = standard_output();
  OutputSink& err = standard_error();
  if (options.tls || options.host.empty()) {
    err.write("This olvo-feeder connects only over plain TCP to a phone named with --host.\n");
    return kExitError;
  }

  const WinsockStart winsock;
  if (!winsock.ok()) {
    err.write("Winsock could not start\n");
    return kExitError;
  }
  MediaFoundationDecoderFactory factory;
  DecoderChoice choice(factory, options.software ? kSoftwareDecoder : kHardwareDecoder, options.gpu,
                       options.stall_decoder_ms);
  if (!choice.create()) return kExitError;
  CsvWriter csv;
  if (!options.csv_path.empty() && !csv.open(options.csv_path)) {
    err.write(fmt::format("cannot open {}\n", printable(options.csv_path)));
    return kExitError;
  }
  register_console_ctrl();
  const olvo::v1::Hello hello = make_hello();

  VcamWriter camera;
  PreviewWriter preview;
  Clock& clock = system_clock();
  const std::uint64_t deadline_us = options.seconds != 0 ? clock.now_us() + options.seconds * 1'000'000 : 0;
  const auto stop = [] { return stop_requested(); };
  if (stop()) return kExitStopped;

  FailureNotes notes;
  const std::string host = printable(options.host);
  const std::string port = printable(options.port);
  for (;;) {
    if (deadline_us != 0 && clock.now_us() >= deadline_us) return kExitStopped;
    {
      const std::lock_guard hold(camera.mutex());
      camera.open(clock.now_us());
    }
    ConnectResult connected = connect_tcp(options.host, options.port);
    if (!connected.socket) {
      if (notes.connect_failed(connected.error)) {
        out.write(fmt::format(
            "cannot connect to {}:{} (Winsock error {}); is the app open on the phone? Retrying.\n", host, port,
            connected.error));
      }
      if (!wait_unless_stopped(clock, kRetryWaitMs, deadline_us, stop)) return kExitStopped;
      continue;
    }
    notes.connected();
    emit_event("connected", {{"address", quoted(options.host)}});
    out.write(fmt::format("connected to {}:{} (Ctrl+C stops and prints the summary)\n", host, port));
    if (!choice.ensure()) return kExitError;

    SessionPorts ports;
    ports.camera = &camera;
    ports.phones = &registry_phone_store();
    ports.csv = &csv;
    ports.stop_requested = stop;
    Session session(std::make_unique<PlainChannel>(std::move(*connected.socket)), std::nullopt, hello,
                    std::make_unique<DecodeSessionPipeline>(choice, &camera, &preview, &csv), deadline_us,
                    std::nullopt, ports);
    const AfterSession next = after_session(session.run());
    if (next.exit_code) return *next.exit_code;
    if (next.searching) emit_event("searching");
    if (next.not_scanned_hint && notes.not_scanned_hint()) {
      out.write(
          "The phone has not scanned this PC's code yet. In Olvo, tap \"Pair with a PC\" and scan it.\n");
    }
    // The session, and with it the connection, lives through the wait.
    if (!wait_unless_stopped(clock, next.wait_ms, deadline_us, stop)) return kExitStopped;
  }
}

}  // namespace olvo::feeder
