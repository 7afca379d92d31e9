#pragma once
// Where the decode thread sends a copy of each picture while the app window shows the preview. The preview
// writer of the windows build implements it over the preview section; it takes its own lock and never blocks
// on the camera's.
#include "shared/pictures/nv12_planes.h"

namespace olvo::feeder {

class PreviewPort {
 public:
  virtual ~PreviewPort() = default;
  // Opens the section when needed and writes the preview of the picture; a failure drops this picture only.
  virtual void publish(const olvo::nv12::Planes& picture) = 0;
};

}  // namespace olvo::feeder
