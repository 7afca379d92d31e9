#include "vcam/feed_reader.h"

#include <algorithm>
#include <utility>

#include "shared/pictures/nv12_pictures.h"

namespace olvo::vcam {

FeedReader::FeedReader(std::unique_ptr<ExchangeObjects> objects, LogSink& log)
    : objects_(std::move(objects)), log_(log) {}

void FeedReader::prepare() {
  if (!waiting_.empty()) return;
  std::vector<std::uint8_t> waiting(kFrameBytes);
  scratch_.resize(kFrameBytes);
  latest_.resize(kFrameBytes);
  nv12::render_waiting(waiting, kExchangeFrame);
  waiting_ = std::move(waiting);
}

bool FeedReader::open(std::uint64_t now_us) {
  if (open_) return true;
  if (now_us < next_open_us_) return false;
  next_open_us_ = now_us + kOpenRetryUs;

  const auto mapped = objects_->map(log_);
  if (!mapped) return false;
  reader_ = ExchangeSectionReader::attach(mapped->view);
  if (!reader_.valid()) {
    log(log_, L"Exchange section has an unexpected layout; ignoring it");
    objects_->unmap();
    return false;
  }
  log(log_, L"Exchange section {}", mapped->created ? L"created" : L"opened");
  open_ = true;
  return true;
}

FrameStatus FeedReader::next_frame(std::span<std::uint8_t> destination, std::uint64_t now_us) {
  if (destination.size() != kFrameBytes || waiting_.empty()) return {};

  if (open(now_us)) {
    if (const auto info = reader_.read_latest(scratch_, now_us, kFreshnessUs)) {
      std::swap(scratch_, latest_);
      latest_info_ = info;
      last_good_us_ = now_us;
    }
  }

  const bool live = last_good_us_ != 0 && now_us - last_good_us_ <= kFreshnessUs;
  if (live != live_) {
    live_ = live;
    log(log_, L"Feed is now {}", live ? L"live" : L"waiting");
  }

  if (live) {
    std::copy(latest_.begin(), latest_.end(), destination.begin());
    const std::uint64_t number = latest_info_->frame_number;
    const bool repeated = previous_number_ == number;
    previous_number_ = number;
    const std::uint64_t published = latest_info_->publish_time;
    return {true, repeated, now_us > published ? now_us - published : 0, latest_info_->portrait};
  }
  previous_number_.reset();
  std::copy(waiting_.begin(), waiting_.end(), destination.begin());
  return {};
}

}  // namespace olvo::vcam
