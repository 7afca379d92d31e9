#include "feeder/decode/decode_pipeline.h"

#include <mfapi.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "feeder/decode/h264_decoder.h"
#include "feeder/testing/decode_test_fakes.h"
#include "shared/text.h"
#include "stamp/access_units.h"
#include "stamp/stamp.h"

namespace olvo::feeder {
namespace {

using namespace testing;
using Check = DecodePipeline::Check;

// The system's decoders, each behind a stand-in that can hold its next call as a stuck driver would (the
// scripted decoder's hang, run before every call).
class HoldingDecoder final : public VideoDecoder {
 public:
  explicit HoldingDecoder(std::shared_ptr<H264Decoder> inner) : inner_(std::move(inner)) {}

  DecodeResult configure(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate) override {
    return inner_->configure(width, height, frame_rate);
  }
  DecodeResult feed(std::span<const std::uint8_t> unit, std::int64_t time, bool keyframe,
                    const PictureCallback& picture) override {
    static_cast<void>(gate.feed(unit, time, keyframe, [](const nv12::Planes&, std::int64_t) {}));
    return inner_->feed(unit, time, keyframe, picture);
  }
  void flush() override { inner_->flush(); }
  void set_reordering(bool reordering) override { inner_->set_reordering(reordering); }
  const std::wstring& description() const override { return inner_->description(); }
  const H264Decoder& inner() const { return *inner_; }

  FakeDecoder gate;  // hang_next_feed, wait_hanging, release

 private:
  std::shared_ptr<H264Decoder> inner_;
};

class HoldingFactory final : public DecoderFactory {
 public:
  std::shared_ptr<VideoDecoder> create(DecoderKind kind, std::wstring_view gpu_name) override {
    auto inner = H264Decoder::create(kind, gpu_name);
    if (!inner) return nullptr;
    auto made = std::make_shared<HoldingDecoder>(std::move(inner));
    made_.push_back(made);
    return made;
  }
  bool on_battery() override { return false; }
  ~HoldingFactory() override {
    for (auto& d : made_) d->gate.release();
  }

 private:
  std::vector<std::shared_ptr<HoldingDecoder>> made_;
};

constexpr std::uint64_t kStart = 100'000'000;
constexpr std::size_t kRun = 15;  // frames of the stamped stream per run, from its IDR on

TEST(DecodePipelineOnTheSystemsDecoders, StuckHardwareCallGoesOnInSoftwareAndReturnsToTheGpu) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  MFStartup(MF_VERSION, MFSTARTUP_FULL);
  std::ifstream file(OLVO_STAMPED_LANDSCAPE, std::ios::binary);
  const auto units =
      stamp::access_units({(std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()});
  ASSERT_GE(units.size(), kRun);
  {
    HoldingFactory factory;
    Lines out;
    Lines err;
    DecoderChoice choice(factory, DecoderKind::hardware, L"", 0, {&out, &err});
    ASSERT_TRUE(choice.create());
    ASSERT_EQ(choice.decoder->description().rfind(L"hardware, ", 0), 0u);
    const std::wstring hardware = choice.decoder->description();
    FakeClock clock{kStart};
    FakeCamera camera;
    DecodeEnv env;
    env.clock = &clock;
    env.console = {&out, &err};
    env.preview_wanted = [] { return false; };
    env.stop_wait_ms = 5000;
    DecodePipeline pipeline(choice, &camera, nullptr, nullptr, env);
    const auto settle = [&](std::uint64_t now_us) {
      return eventually([&] { return pipeline.check(now_us) == Check::want_keyframe; });
    };
    ASSERT_TRUE(settle(kStart));
    // Frames of the stamped stream from its IDR on, numbered from `first`.
    const auto push = [&](std::uint32_t first, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        EncodedFrame f;
        f.bytes = units[i];
        f.keyframe = stamp::is_idr(units[i]);
        f.sequence = first + static_cast<std::uint32_t>(i);
        f.capture_us = 1'000'000 + f.sequence * 33'333ull;
        f.width = 1920;
        f.height = 1080;
        f.frame_rate = 30;
        f.source = "back";
        const bool keyframe = f.keyframe;
        std::vector<EncodedFrame> dropped;
        pipeline.push(std::move(f), keyframe, units[i].size(), clock.now_us(), dropped);
      }
    };
    // A run whose every frame must reach the camera, in order, with its number.
    const auto run = [&](std::uint32_t first) {
      const std::size_t before = camera.get().size();
      push(first, kRun);
      EXPECT_TRUE(eventually([&] { return camera.get().size() == before + kRun; })) << camera.get().size();
      const auto published = camera.get();
      for (std::size_t i = before; i < published.size(); ++i) {
        EXPECT_EQ(published[i].frame_number, first + i - before);
      }
    };
    const auto current = [&] { return std::static_pointer_cast<HoldingDecoder>(choice.decoder); };

    run(0);
    EXPECT_EQ(current()->inner().texture_pictures(), kRun);

    auto stuck = current();
    stuck->gate.hang_next_feed();
    push(100, 1);
    ASSERT_TRUE(stuck->gate.wait_hanging());
    ASSERT_NE(pipeline.check(kStart + 500'000), Check::decoder_failed);
    ASSERT_TRUE(choice.fallback);
    EXPECT_EQ(choice.decoder->description(), L"software");
    EXPECT_TRUE(
        out.has(fmt::format("The decoder ({}) has not answered for 0.5 s: going on with a new one "
                            "(software) for now.\n",
                            olvo::to_utf8(hardware))));
    clock.now = kStart + 550'000;
    ASSERT_TRUE(settle(kStart + 550'000));
    run(200);
    EXPECT_EQ(current()->inner().texture_pictures(), 0u);

    stuck->gate.release();
    ASSERT_TRUE(eventually([] { return abandoned_decoders() == 0; }));
    const std::uint64_t seen = kStart + 600'000;
    clock.now = seen;
    ASSERT_TRUE(eventually([&] { return pipeline.check(seen) == Check::nothing; }));
    clock.now = seen + 30'000'000;
    EXPECT_EQ(pipeline.check(seen + 30'000'000), Check::want_keyframe);
    EXPECT_FALSE(choice.fallback);
    EXPECT_TRUE(out.has(fmt::format("The stuck call returned 30 s ago: going back to {}.\n",
                                    olvo::to_utf8(current()->description()))));
    run(300);
    EXPECT_EQ(current()->inner().texture_pictures(), kRun);
    pipeline.finish();
  }
  MFShutdown();
  CoUninitialize();
}

}  // namespace
}  // namespace olvo::feeder
