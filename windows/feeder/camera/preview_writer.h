#pragma once
// The feeder's writer of the preview section "Local\OlvoPreview.v1" (windows build): created on the first
// picture while the app window shows the preview, then kept mapped until the writer goes.
#include <optional>

#include "feeder/base/output_sink.h"
#include "feeder/camera/preview_port.h"
#include "shared/sections/preview_layout.h"
#include "shared/thread_annotations.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"

namespace olvo::feeder {

class PreviewWriter final : public PreviewPort {
 public:
  explicit PreviewWriter(Console console = {});
  ~PreviewWriter() override;
  PreviewWriter(const PreviewWriter&) = delete;
  PreviewWriter& operator=(const PreviewWriter&) = delete;

  void publish(const olvo::nv12::Planes& picture) override;

 private:
  bool open() OLVO_REQUIRES(lock_);

  Mutex lock_;
  olvo::UniqueHandle mapping_ OLVO_GUARDED_BY(lock_);
  olvo::UniqueView view_ OLVO_GUARDED_BY(lock_);
  std::optional<olvo::PreviewSectionWriter> layout_ OLVO_GUARDED_BY(lock_);
  bool error_reported_ OLVO_GUARDED_BY(lock_) = false;
  Console console_;
};

}  // namespace olvo::feeder
