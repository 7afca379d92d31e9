#pragma once

// The preview section "Local\OlvoPreview.v1", mapped read-only as a whole once the feeder has made it.

#include "app/preview_reader.h"
#include "shared/unique_handle.h"
#include "shared/unique_view.h"

namespace olvo::app {

class PreviewSectionWin final : public PreviewSectionPort {
 public:
  PreviewMapResult map() override;
  void unmap() override;

 private:
  UniqueHandle mapping_;
  UniqueView view_;
};

}  // namespace olvo::app
