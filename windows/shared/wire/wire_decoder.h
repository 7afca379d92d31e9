#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "shared/wire/wire_frame.h"
#include "shared/wire/wire_media.h"
#include "shared/wire/wire_messages.h"

namespace olvo::v1 {

// The thirteen messages, in the order of message_table.
using Message = std::variant<Hello, Bye, PairProof, Session, Status, Settings, StreamConfig, VideoFrame, Pong,
                             Ping, Demand, KeyframeRequest, SetSetting>;

// A non-owning reference to the caller's function object that takes each accepted message. It refers to the
// callable only for the duration of the feed call it is passed to, so a lambda written in the call is fine.
class Handler {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Handler> && std::is_invocable_v<F&, const Message&>)
      Handler(F&& f)  // NOLINT(google-explicit-constructor): passed as a lambda at every call
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_(
            [](void* object, const Message& m) { (*static_cast<std::remove_reference_t<F>*>(object))(m); }) {}

  void operator()(const Message& m) const { call_(object_, m); }

 private:
  void* object_;
  void (*call_)(void*, const Message&);
};

struct Negotiation {
  std::uint16_t version = 0;  // meaningful only when ok
  bool ok = false;
  bool local_older = false;  // on failure: this side's highest version lies below the peer's lowest
};

// Compares two HELLOs' version ranges and picks the highest version both speak.
Negotiation negotiate_version(const Hello& local, const Hello& peer);

// The incremental decoder of one connection's received bytes. It cuts the stream into frames, checks each
// header as soon as its 8 bytes are in, decodes the payloads, enforces the order of messages (HELLO first and
// once, a PAIR_PROOF only right after it, VIDEO_FRAME only after a STREAM_CONFIG and from a key frame on) and
// hands every accepted message to the handler. The first error is final: it is kept and returned by every
// later call. Built with this side's own HELLO, whose role decides which types are accepted. One thread only.
class Decoder {
 public:
  explicit Decoder(Hello local);

  // Consumes bytes from the front of `input` (on return it holds what was not consumed) and calls the
  // handler, on this thread, for each message completed, in stream order. Returns the error that ended the
  // stream, if any. The parameter sets and NAL units in StreamConfig and VideoFrame point into the decoder's
  // buffer and are valid only while the handler runs.
  std::optional<Error> feed(ByteView& input, Handler handler);

  // The peer's HELLO, present once one with the other role was decoded, even when the versions then did not
  // meet.
  const std::optional<Hello>& peer_hello() const { return peer_hello_; }
  const Negotiation& negotiation() const { return negotiation_; }

 private:
  std::optional<Error> dispatch(const FrameHeader& header, ByteView payload, Handler handler);
  std::optional<Error> dispatch_first(const FrameHeader& header, ByteView payload, Handler handler);

  template <typename T>
  std::optional<Error> deliver(Handler handler, Decoded<T> result) {
    if (auto* error = std::get_if<Error>(&result)) return *error;
    handler(Message{std::in_place_type<T>, std::move(std::get<T>(result))});
    return std::nullopt;
  }

  Hello local_hello_;
  std::optional<Hello> peer_hello_;
  Negotiation negotiation_;
  std::uint64_t frames_since_hello_ = 0;
  bool have_config_ = false;
  bool need_keyframe_ = false;
  std::array<std::uint8_t, kHeaderSize> header_bytes_{};
  std::size_t header_filled_ = 0;
  FrameHeader header_;
  bool have_header_ = false;
  // Keeps its capacity from frame to frame; never larger than the largest payload the message table allows.
  Bytes payload_;
  std::size_t payload_filled_ = 0;
  std::optional<Error> status_;
};

}  // namespace olvo::v1
