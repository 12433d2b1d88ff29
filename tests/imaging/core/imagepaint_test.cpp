// End to end: a constant source made into an image, a patch written over its corner, the image
// read back in all eight orientations and painted with QVWINPAINT into a window, whose pixels are
// checked; once with room for every tile and once with a memory limit far below the image and the
// checkpoint file holding what does not fit.
#include <gtest/gtest.h>

#include <vector>

#include "imagemodel.h"
#include "platform/gdi.h"
#include "platform/testing_gdi.h"
#include "platform/user.h"
#include "qv/qvfilter.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"

namespace {

using imagemodel::PatternPixel;
using imagemodel::PixelOf;

constexpr uint32_t kConstant = 0xFF1E140Au;  // bands 10, 20, 30, 255

struct Scene {
  int32_t width, height;
  int32_t patchX, patchY;  // the patch is the pattern from its own (0, 0), cut at the image's edges
};

uint32_t ScenePixel(const Scene& s, int32_t x, int32_t y) {
  if (x >= s.patchX && y >= s.patchY) return PatternPixel(x - s.patchX, y - s.patchY, 4);
  return kConstant;
}

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

class ImagePaint : public imagemodel::Library {
 protected:
  void SetUp() override {
    imagemodel::Library::SetUp();
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = "Image Paint Test";
    RegisterClass(&windowClass);
  }

  QVIMG MakeScene(const Scene& s) {
    QVF* constant = NEWQVFCONST(QVSIZE(s.width, s.height), QVPIXTYP(4), HURGB, QVPIXEL{4, {10, 20, 30, 255}});
    QVIMG image(QVIMGREPCONSTRUCTOR3(constant, QVSIZEANY));
    image->WRITE(imagemodel::PatternSource(0, 0, 200, 200, 4, HURGB), QVSIZE(s.patchX, s.patchY), -1, nullptr,
                 0, QVPIXELNULL);
    return image;
  }

  // Every orientation read back against the scene, and painted into a window of its size.
  void CheckEveryOrientation(QVIMGREP* image, const Scene& s) {
    for (int16_t o = 0; o < 8; ++o) {
      SCOPED_TRACE(::testing::Message() << "orientation " << o);
      bool transposed = (o & 4) != 0;
      int32_t w = transposed ? s.height : s.width, h = transposed ? s.width : s.height;
      // The image pixel that output pixel (k, i) shows.
      auto source = [&](int32_t k, int32_t i) {
        int32_t x, y;
        if (!transposed) {
          y = (o & 2) ? s.height - 1 - i : i;
          x = (o & 1) ? s.width - 1 - k : k;
        } else {
          x = (o & 1) ? s.width - 1 - i : i;
          y = (o & 2) ? s.height - 1 - k : k;
        }
        return ScenePixel(s, x, y);
      };

      QVF* context = image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, o, -1);
      ASSERT_NE(context, nullptr);
      ASSERT_EQ(context->SIZE(), QVSIZE(w, h));
      auto rows = imagemodel::AllRows(context);
      delete context;
      for (int32_t i = 0; i < h; ++i)
        for (int32_t k = 0; k < w; ++k)
          ASSERT_EQ(PixelOf(rows[size_t(i)].data(), k, 4), source(k, i)) << k << "," << i;

      HWND window = CreateWindow("Image Paint Test", "paint", WS_OVERLAPPED, 0, 0, int16_t(w), int16_t(h), 0,
                                 0, 0, nullptr);
      ASSERT_NE(window, 0);
      HDC dc = GetDC(window);
      ASSERT_NE(dc, 0);
      context = image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, o, -1);
      QVWINPAINT(context, dc, 0, 0, 0, 0, SRCCOPY);
      delete context;
      ReleaseDC(window, dc);
      platform::testing::Pixels painted = platform::testing::WindowPixels(window);
      ASSERT_EQ(painted.width, w);
      ASSERT_EQ(painted.height, h);
      for (int32_t i = 0; i < h; ++i)
        for (int32_t k = 0; k < w; ++k) {
          uint32_t p = source(k, i);
          // Band 0 is red, band 1 green, band 2 blue.
          uint32_t rgb = (p & 0xFF) << 16 | (p & 0xFF00) | ((p >> 16) & 0xFF);
          ASSERT_EQ(painted.At(k, i), rgb) << "painted " << k << "," << i;
        }
      DestroyWindow(window);
    }
  }
};

TEST_F(ImagePaint, ConstantImageWithAPatchInEveryOrientation) {
  const Scene scene{150, 100, 120, 80};
  QVIMG image = MakeScene(scene);
  ASSERT_TRUE(image->ISVALID());
  EXPECT_EQ(image->TILECOUNT(), QVSIZE(2, 2));
  CheckEveryOrientation(image.REP(), scene);
}

class ImagePaintUnderPressure : public ImagePaint {
 protected:
  ImagePaintUnderPressure() {
    memoryLimit = 65536;  // two 32-bit tiles; the image has 35
    blockSize = 16384;
  }
};

TEST_F(ImagePaintUnderPressure, PixelsComeBackFromTheCheckpointFile) {
  const Scene scene{600, 400, 450, 300};
  QVIMG image = MakeScene(scene);
  ASSERT_TRUE(image->ISVALID());
  EXPECT_GT(QVREP->TILEMEMORYUSED(18), 0u);  // representations only in the checkpoint file
  CheckEveryOrientation(image.REP(), scene);
}

}  // namespace
