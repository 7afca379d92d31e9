// The page draws the preview pictures that olvo-app hands it from the preview section: it names their size
// itself, and this holds that size to the section's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shared/pictures/picture_format.h"

namespace olvo::app {
namespace {

std::string page_file(const char* name) {
  std::ifstream in(std::string(OLVO_APP_UI) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PagePreviewSize, IsThePreviewSectionsPicture) {
  const std::string page = page_file("page.js");
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find(fmt::format("const PREVIEW_LONG = {};\n", kPreviewPicture.width)), std::string::npos);
  EXPECT_NE(page.find(fmt::format("const PREVIEW_SHORT = {};\n", kPreviewPicture.height)), std::string::npos);
  EXPECT_NE(page.find("const PREVIEW_BYTES = PREVIEW_LONG * PREVIEW_SHORT * 4;\n"), std::string::npos);
  static_assert(kPreviewPicture.pixels == PixelFormat::rgba && kPreviewPicture.pixel_bytes() == 4);
  // The canvas starts at the landscape picture's size.
  EXPECT_NE(page_file("index.html")
                .find(fmt::format("<canvas id=\"preview-canvas\" width=\"{}\" height=\"{}\"",
                                  kPreviewPicture.width, kPreviewPicture.height)),
            std::string::npos);
}

}  // namespace
}  // namespace olvo::app
