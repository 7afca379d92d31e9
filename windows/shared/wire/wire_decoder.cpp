#include "shared/wire/wire_decoder.h"

#include <algorithm>
#include <cstring>

namespace olvo::v1 {
namespace {

bool offers(const Hello& hello, std::uint8_t codec) {
  return std::find(hello.codecs.begin(), hello.codecs.end(), codec) != hello.codecs.end();
}

// A piece of up to a few KiB (a network read's worth) is copied by memcpy's vector loop, whose loads of a
// source not in the cache stall once the stores waiting for them fill the store queue; asking for every line
// of the piece first puts all its misses in flight at once. Larger pieces are moved by string copies that
// fetch ahead on their own, where the extra requests only cost.
constexpr std::size_t kPrefetchedPiece = 4096;
constexpr std::size_t kCacheLine = 64;

void copy_in(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
  if (size <= kPrefetchedPiece) {
    for (std::size_t at = 0; at < size; at += kCacheLine) __builtin_prefetch(from + at);
  }
  std::memcpy(to, from, size);
}

}  // namespace

Negotiation negotiate_version(const Hello& local, const Hello& peer) {
  Negotiation result;
  const std::uint16_t version = std::min(local.max_version, peer.max_version);
  if (version >= std::max(local.min_version, peer.min_version)) {
    result.version = version;
    result.ok = true;
    return result;
  }
  result.local_older = local.max_version < peer.min_version;
  return result;
}

Decoder::Decoder(Hello local) : local_hello_(std::move(local)) {}

std::optional<Error> Decoder::feed(ByteView& input, Handler handler) {
  if (status_) return status_;
  while (!input.empty()) {
    if (!have_header_) {
      const std::size_t take = std::min(kHeaderSize - header_filled_, input.size());
      std::memcpy(header_bytes_.data() + header_filled_, input.data(), take);
      header_filled_ += take;
      input = input.subspan(take);
      if (header_filled_ < kHeaderSize) return status_;
      auto parsed = parse_header(header_bytes_, local_hello_.role);
      if (auto* error = std::get_if<Error>(&parsed)) {
        status_ = *error;
        return status_;
      }
      header_ = std::get<FrameHeader>(parsed);
      have_header_ = true;
      // Grows to the largest payload seen so far, which the header check bounds by the message table.
      if (payload_.size() < header_.length) payload_.resize(header_.length);
      payload_filled_ = 0;
    }
    // The state moves on before the copy: what the next feed reads of it then does not wait behind the
    // copy's queued stores, whose data may still be on its way from memory.
    const std::size_t filled = payload_filled_;
    const std::size_t take = std::min<std::size_t>(header_.length - filled, input.size());
    const std::uint8_t* from = input.data();
    input = input.subspan(take);
    payload_filled_ = filled + take;
    const bool partial = payload_filled_ < header_.length;
    if (take != 0) copy_in(payload_.data() + filled, from, take);
    if (partial) return status_;
    have_header_ = false;
    header_filled_ = 0;
    if (auto error = dispatch(header_, ByteView(payload_).first(header_.length), handler)) {
      status_ = error;
      return status_;
    }
  }
  return status_;
}

std::optional<Error> Decoder::dispatch_first(const FrameHeader& header, ByteView payload, Handler handler) {
  if (header.type != msg_type::hello) return Error::not_hello;
  auto decoded = decode_hello(payload);
  if (auto* error = std::get_if<Error>(&decoded)) return *error;
  Hello& hello = std::get<Hello>(decoded);
  if (hello.role == local_hello_.role) return Error::bad_field;
  peer_hello_ = std::move(hello);
  negotiation_ = negotiate_version(local_hello_, *peer_hello_);
  if (!negotiation_.ok) return Error::no_common_version;
  handler(Message{std::in_place_type<Hello>, *peer_hello_});
  return std::nullopt;
}

std::optional<Error> Decoder::dispatch(const FrameHeader& header, ByteView payload, Handler handler) {
  if (!peer_hello_) return dispatch_first(header, payload, handler);

  const std::uint64_t n = frames_since_hello_++;
  switch (header.type) {
    case msg_type::hello:
      return Error::not_hello;
    case msg_type::pair_proof:
      // A pairing is proved by the very first frame after the HELLO, or not at all.
      if (n != 0) return Error::out_of_order;
      return deliver(handler, decode_pair_proof(payload));
    case msg_type::stream_config: {
      auto decoded = decode_stream_config(payload);
      if (auto* error = std::get_if<Error>(&decoded)) return *error;
      const std::uint8_t codec = std::get<StreamConfig>(decoded).codec;
      if (!offers(local_hello_, codec) || !offers(*peer_hello_, codec)) return Error::unsupported_codec;
      have_config_ = true;
      need_keyframe_ = true;
      return deliver(handler, std::move(decoded));
    }
    case msg_type::video_frame: {
      auto decoded = decode_video_frame(payload);
      if (auto* error = std::get_if<Error>(&decoded)) return *error;
      if (!have_config_) return Error::out_of_order;
      // After every STREAM_CONFIG the picture can only be rebuilt from a key frame on.
      if (need_keyframe_ && !std::get<VideoFrame>(decoded).keyframe) return Error::out_of_order;
      need_keyframe_ = false;
      return deliver(handler, std::move(decoded));
    }
    case msg_type::keyframe_request:
      handler(Message{std::in_place_type<KeyframeRequest>});
      return std::nullopt;
    case msg_type::bye:
      return deliver(handler, decode_bye(payload));
    case msg_type::session:
      return deliver(handler, decode_session(payload));
    case msg_type::status:
      return deliver(handler, decode_status(payload));
    case msg_type::settings:
      return deliver(handler, decode_settings(payload));
    case msg_type::pong:
      return deliver(handler, decode_pong(payload));
    case msg_type::ping:
      return deliver(handler, decode_ping(payload));
    case msg_type::demand:
      return deliver(handler, decode_demand(payload));
    case msg_type::set_setting:
      return deliver(handler, decode_set_setting(payload));
    default:
      return Error::unknown_type;
  }
}

}  // namespace olvo::v1
