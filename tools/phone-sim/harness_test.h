#pragma once

// Test helpers: the phone test peer started as a program, and a minimal PC made of the shared wire codec that
// talks to it over loopback, plainly or over TLS (OpenSSL's client).

#include "identity.h"
#include "shared/wire/wire_decoder.h"

#include <openssl/ssl.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "stamp/stamp.h"

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace olvo::phone::testing {

// olvo-phone-sim as a child process with its stdout on a pipe; ended (SIGTERM) if still running at
// destruction.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The port of its "listening port=N" line, waiting at most 30 s.
  std::optional<std::uint16_t> port();
  // Waits at most 30 s for the program to end; its exit code, or nothing.
  std::optional<int> wait_exit();
  // Everything it printed so far.
  const std::string& output();
  bool printed(const std::string& line);
  // Waits at most 30 s until it printed `line`.
  bool wait_printed(const std::string& line);

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// One received message, copied out of the decoder's buffer.
struct Received {
  v1::Message message;                // for StreamConfig and VideoFrame the views are emptied
  std::vector<std::uint8_t> annex_b;  // VideoFrame: its NAL units with start codes; StreamConfig: its sets
};

class PcClient {
 public:
  static std::optional<PcClient> plain(std::uint16_t port);
  // TLS with `identity` as client certificate (any key type), ALPN "olvo/1", up to `max_version`.
  // TLS with this client certificate (any key type), ALPN "olvo/1", up to `max_version`.
  static std::optional<PcClient> tls(std::uint16_t port, EVP_PKEY* key, X509* certificate, int max_version,
                                     std::string& error);

  PcClient(PcClient&&) noexcept;
  ~PcClient();

  bool send(const std::optional<v1::Bytes>& frame);
  // Reads and decodes until `done` holds for the messages so far, the stream ends, or 30 s pass.
  bool read_until(const std::function<bool(const std::vector<Received>&)>& done);

  const std::vector<Received>& received() const { return received_; }
  const std::optional<v1::Error>& error() const { return error_; }
  bool closed() const { return closed_; }
  // TLS: what the handshake gave.
  std::optional<KeyPin> phone_pin;
  std::string tls_version;

 private:
  PcClient(int fd, SSL* ssl);
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  v1::Decoder decoder_;
  std::vector<Received> received_;
  std::optional<v1::Error> error_;
  bool closed_ = false;
};

v1::Hello pc_hello();

// A self-signed client certificate with an RSA key, like the one Wine's Windows builds use.
std::pair<UniqueKey, UniqueCertificate> rsa_certificate();

// A real H.264 decoder for the native tests: what comes out is what a PC would show.
class PictureDecoder {
 public:
  PictureDecoder(const PictureDecoder&) = delete;
  PictureDecoder& operator=(const PictureDecoder&) = delete;
  // Low delay: every picture out at once, in decoding order; otherwise in display order as the stream says.
  explicit PictureDecoder(bool low_delay = true) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = 1;
    if (low_delay) context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ok_ = avcodec_open2(context_, codec, nullptr) == 0;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~PictureDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  bool ok() const { return ok_; }

  // Feeds one access unit in Annex B form; returns the stamp of the picture that came out for it, if any.
  std::optional<std::optional<std::uint32_t>> decode(std::vector<std::uint8_t> annex_b) {
    annex_b.resize(annex_b.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = annex_b.data();
    packet_->size = static_cast<int>(annex_b.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_send_packet(context_, packet_) != 0) return std::nullopt;
    if (avcodec_receive_frame(context_, frame_) != 0) return std::nullopt;
    width = static_cast<std::uint32_t>(frame_->width);
    height = static_cast<std::uint32_t>(frame_->height);
    return stamp::read_stamp_plane(frame_->data[0], static_cast<std::size_t>(frame_->linesize[0]), 1, width,
                                   height);
  }

  // At the end of the stream: the stamps of the pictures still held for reordering.
  std::vector<std::optional<std::uint32_t>> finish() {
    std::vector<std::optional<std::uint32_t>> stamps;
    if (avcodec_send_packet(context_, nullptr) != 0) return stamps;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      stamps.push_back(stamp::read_stamp_plane(frame_->data[0], static_cast<std::size_t>(frame_->linesize[0]),
                                               1, static_cast<std::uint32_t>(frame_->width),
                                               static_cast<std::uint32_t>(frame_->height)));
    }
    return stamps;
  }

  std::uint32_t width = 0, height = 0;

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool ok_ = false;
};

template <typename T>
std::vector<const T*> all_of_type(const std::vector<Received>& received) {
  std::vector<const T*> out;
  for (const Received& r : received) {
    if (const T* m = std::get_if<T>(&r.message)) out.push_back(m);
  }
  return out;
}

}  // namespace olvo::phone::testing
