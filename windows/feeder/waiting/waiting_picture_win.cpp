#include "feeder/waiting/waiting_picture.h"

#include <d2d1_1.h>
#include <d2d1_1helper.h>
#include <d2d1effects.h>
#include <d3d11.h>
#include <dwrite.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "feeder/waiting/path_data.h"
#include "feeder/waiting/waiting_strings.h"
#include "shared/pictures/nv12_pictures.h"

namespace olvo::feeder {
namespace {

using Microsoft::WRL::ComPtr;

constexpr float kWidth = static_cast<float>(kWaitingWidth);
constexpr float kHeight = static_cast<float>(kWaitingHeight);
constexpr float kCentreX = kWidth / 2;
constexpr float kDiscRadius = 128.0f;
constexpr float kMarkHeight = 140.0f;
constexpr float kBoxWidth = 1040.0f;
constexpr float kBoxHeight = 1080.0f;

#define OLVO_TRY(call)           \
  do {                           \
    const HRESULT hr_ = (call);  \
    if (FAILED(hr_)) return hr_; \
  } while (false)

D2D1_COLOR_F colour(int r, int g, int b, float a) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, a};
}

// The first family of the list that the system has (Windows 11 has the first); failing all, the system's
// first family, since a family that is not installed draws nothing at all (Wine has no Segoe UI, and its own
// Tahoma only where its fonts are installed).
std::wstring installed_family(IDWriteFactory* factory, std::initializer_list<const wchar_t*> families) {
  ComPtr<IDWriteFontCollection> fonts;
  if (FAILED(factory->GetSystemFontCollection(&fonts, FALSE))) return *families.begin();
  for (const wchar_t* family : families) {
    UINT32 index = 0;
    BOOL exists = FALSE;
    if (SUCCEEDED(fonts->FindFamilyName(family, &index, &exists)) && exists) return family;
  }
  ComPtr<IDWriteFontFamily> first;
  ComPtr<IDWriteLocalizedStrings> names;
  UINT32 length = 0;
  if (fonts->GetFontFamilyCount() == 0 || FAILED(fonts->GetFontFamily(0, &first)) ||
      FAILED(first->GetFamilyNames(&names)) || FAILED(names->GetStringLength(0, &length))) {
    return *families.begin();
  }
  std::wstring name(length + 1, L'\0');
  if (FAILED(names->GetString(0, name.data(), length + 1))) return *families.begin();
  name.resize(length);
  return name;
}

HRESULT balance_lines(IDWriteTextLayout* layout) {
  DWRITE_TEXT_METRICS metrics{};
  OLVO_TRY(layout->GetMetrics(&metrics));
  const UINT32 lines = metrics.lineCount;
  if (lines < 2) return S_OK;
  float hi = layout->GetMaxWidth();
  float lo = 0;
  while (hi - lo > 2.0f) {
    const float mid = (hi + lo) * 0.5f;
    OLVO_TRY(layout->SetMaxWidth(mid));
    OLVO_TRY(layout->GetMetrics(&metrics));
    if (metrics.lineCount > lines) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return layout->SetMaxWidth(hi);
}

HRESULT make_text_layout(IDWriteFactory* factory, std::wstring_view text, const std::wstring& family,
                         DWRITE_FONT_WEIGHT weight, float size, float k, ComPtr<IDWriteTextLayout>& layout) {
  ComPtr<IDWriteTextFormat> format;
  OLVO_TRY(factory->CreateTextFormat(family.c_str(), nullptr, weight, DWRITE_FONT_STYLE_NORMAL,
                                     DWRITE_FONT_STRETCH_NORMAL, size, L"", &format));
  OLVO_TRY(format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER));
  OLVO_TRY(format->SetWordWrapping(DWRITE_WORD_WRAPPING_WRAP));
  OLVO_TRY(format->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, size * k, size * (k - 0.26f)));
  OLVO_TRY(factory->CreateTextLayout(text.data(), static_cast<UINT32>(text.size()), format.Get(), kBoxWidth,
                                     kBoxHeight, &layout));
  return balance_lines(layout.Get());
}

HRESULT make_gradient_stops(ID2D1DeviceContext* context, std::initializer_list<std::pair<float, float>> stops,
                            ComPtr<ID2D1GradientStopCollection>& collection) {
  std::array<D2D1_GRADIENT_STOP, 4> list{};
  UINT32 n = 0;
  for (const auto& [position, alpha] : stops) list[n++] = {position, {1.0f, 1.0f, 1.0f, alpha}};
  return context->CreateGradientStopCollection(list.data(), n, D2D1_GAMMA_2_2, D2D1_EXTEND_MODE_CLAMP,
                                               &collection);
}

// The mark: the "d" attribute of the element with id "mark" in the program's SVG resource, as an even-odd
// path.
HRESULT load_mark(ID2D1Factory1* factory, ComPtr<ID2D1PathGeometry>& geometry) {
  constexpr HRESULT kNoResource = HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(201), MAKEINTRESOURCEW(10));
  if (found == nullptr) return kNoResource;
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(module, found);
  if (bytes == nullptr || size == 0) return kNoResource;
  const auto data = find_path_data(std::string_view(static_cast<const char*>(bytes), size), "mark");
  if (!data) return E_FAIL;
  const auto figures = parse_path_data(*data);
  if (!figures) return E_INVALIDARG;

  OLVO_TRY(factory->CreatePathGeometry(&geometry));
  ComPtr<ID2D1GeometrySink> sink;
  OLVO_TRY(geometry->Open(&sink));
  sink->SetFillMode(D2D1_FILL_MODE_ALTERNATE);
  const auto point = [](PathPoint p) {
    return D2D1::Point2F(static_cast<float>(p.x), static_cast<float>(p.y));
  };
  for (const auto& figure : *figures) {
    sink->BeginFigure(point(figure.start), D2D1_FIGURE_BEGIN_FILLED);
    for (const auto& s : figure.segments) {
      if (s.cubic) {
        sink->AddBezier(D2D1::BezierSegment(point(s.c1), point(s.c2), point(s.to)));
      } else {
        sink->AddLine(point(s.to));
      }
    }
    sink->EndFigure(figure.closed ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
  }
  return sink->Close();
}

// An effect that the platform may lack (Wine has no Gaussian blur and its shadow draws nothing): the picture
// is drawn without it.
ComPtr<ID2D1Image> effect_output(ID2D1DeviceContext* context, REFCLSID id, ID2D1Image* input,
                                 const std::function<void(ID2D1Effect*)>& set) {
  ComPtr<ID2D1Effect> effect;
  if (FAILED(context->CreateEffect(id, &effect))) return nullptr;
  effect->SetInput(0, input);
  set(effect.Get());
  ComPtr<ID2D1Image> output;
  effect->GetOutput(&output);
  return output;
}

}  // namespace

HRESULT draw_picture(std::wstring_view title, std::wstring_view body, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> background(kWaitingPictureBytes);
  if (!olvo::nv12::render_backdrop(background, kWaitingWidth, kWaitingHeight)) return E_UNEXPECTED;

  ComPtr<ID3D11Device> d3d;
  OLVO_TRY(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                             nullptr, 0, D3D11_SDK_VERSION, &d3d, nullptr, nullptr));
  ComPtr<IDXGIDevice> dxgi;
  OLVO_TRY(d3d.As(&dxgi));
  ComPtr<ID2D1Factory1> factory;
  OLVO_TRY(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory1), nullptr,
                             reinterpret_cast<void**>(factory.GetAddressOf())));
  ComPtr<ID2D1Device> device;
  OLVO_TRY(factory->CreateDevice(dxgi.Get(), &device));
  ComPtr<ID2D1DeviceContext> context;
  OLVO_TRY(device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, &context));
  ComPtr<IDWriteFactory> dwrite;
  OLVO_TRY(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                               reinterpret_cast<IUnknown**>(dwrite.GetAddressOf())));

  const D2D1_SIZE_U size = D2D1::SizeU(kWaitingWidth, kWaitingHeight);
  const D2D1_PIXEL_FORMAT pixels =
      D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED);
  ComPtr<ID2D1Bitmap1> backdrop;
  OLVO_TRY(context->CreateBitmap(size, background.data(), static_cast<UINT32>(kWaitingStride),
                                 D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_NONE, pixels, 96, 96),
                                 &backdrop));
  ComPtr<ID2D1Bitmap1> target;
  OLVO_TRY(context->CreateBitmap(
      size, nullptr, 0, D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET, pixels, 96, 96), &target));

  const std::wstring title_family =
      installed_family(dwrite.Get(), {L"Segoe UI Variable Display", L"Segoe UI", L"Tahoma"});
  const std::wstring body_family =
      installed_family(dwrite.Get(), {L"Segoe UI Variable Text", L"Segoe UI", L"Tahoma"});
  ComPtr<IDWriteTextLayout> title_layout, body_layout;
  OLVO_TRY(make_text_layout(dwrite.Get(), title, title_family, DWRITE_FONT_WEIGHT_SEMI_BOLD, 66, 1.16f,
                            title_layout));
  DWRITE_TEXT_METRICS title_metrics{}, body_metrics{};
  OLVO_TRY(title_layout->GetMetrics(&title_metrics));
  if (!body.empty()) {
    OLVO_TRY(
        make_text_layout(dwrite.Get(), body, body_family, DWRITE_FONT_WEIGHT_NORMAL, 40, 1.3f, body_layout));
    OLVO_TRY(body_layout->GetMetrics(&body_metrics));
  }

  // The block of disc (256), a 64 gap, the title, a 14 gap and the second line, centred and lifted by 16.
  const float h1 = title_metrics.height;
  const float gap = body_layout ? body_metrics.height + 14.0f : 0.0f;
  const float top = std::round((kHeight - (h1 + 320.0f + gap)) * 0.5f - 16.0f);
  const float cy = top + kDiscRadius;
  const D2D1_ELLIPSE disc = D2D1::Ellipse(D2D1::Point2F(kCentreX, cy), kDiscRadius, kDiscRadius);

  ComPtr<ID2D1EllipseGeometry> disc_geometry;
  OLVO_TRY(factory->CreateEllipseGeometry(disc, &disc_geometry));
  ComPtr<ID2D1SolidColorBrush> dark, second, tint, hairline;
  OLVO_TRY(context->CreateSolidColorBrush(colour(26, 26, 26, 1.0f), &dark));
  OLVO_TRY(context->CreateSolidColorBrush(colour(0, 0, 0, 0.58f), &second));
  OLVO_TRY(context->CreateSolidColorBrush(colour(255, 255, 255, 0.10f), &tint));
  OLVO_TRY(context->CreateSolidColorBrush(colour(0, 0, 0, 0.08f), &hairline));

  // The disc's shape for the shadows. Where the platform cannot record drawing (Wine), there are no shadows.
  ComPtr<ID2D1CommandList> disc_shape;
  if (SUCCEEDED(context->CreateCommandList(&disc_shape))) {
    context->SetTarget(disc_shape.Get());
    context->BeginDraw();
    context->FillEllipse(disc, dark.Get());
    if (FAILED(context->EndDraw()) || FAILED(disc_shape->Close())) disc_shape.Reset();
    context->SetTarget(nullptr);
  }

  const auto shadow = [&](float deviation, float alpha) -> ComPtr<ID2D1Image> {
    if (!disc_shape) return nullptr;
    return effect_output(context.Get(), CLSID_D2D1Shadow, disc_shape.Get(), [&](ID2D1Effect* effect) {
      effect->SetValue(D2D1_SHADOW_PROP_BLUR_STANDARD_DEVIATION, deviation);
      effect->SetValue(D2D1_SHADOW_PROP_COLOR, D2D1::Vector4F(15.0f / 255, 25.0f / 255, 45.0f / 255, alpha));
    });
  };
  const ComPtr<ID2D1Image> far_shadow = shadow(20.0f, 0.11f);
  const ComPtr<ID2D1Image> near_shadow = shadow(2.0f, 0.08f);
  const ComPtr<ID2D1Image> blurred =
      effect_output(context.Get(), CLSID_D2D1GaussianBlur, backdrop.Get(), [](ID2D1Effect* effect) {
        effect->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, 3.0f);
        effect->SetValue(D2D1_GAUSSIANBLUR_PROP_BORDER_MODE, D2D1_BORDER_MODE_HARD);
      });

  ComPtr<ID2D1GradientStopCollection> ring_stops, highlight_stops, rim_stops;
  OLVO_TRY(make_gradient_stops(context.Get(), {{0.0f, 0.95f}, {0.5f, 0.25f}, {1.0f, 0.70f}}, ring_stops));
  OLVO_TRY(make_gradient_stops(context.Get(), {{0.0f, 0.30f}, {1.0f, 0.0f}}, highlight_stops));
  OLVO_TRY(make_gradient_stops(context.Get(), {{0.0f, 0.0f}, {0.78f, 0.0f}, {1.0f, 0.45f}}, rim_stops));
  ComPtr<ID2D1LinearGradientBrush> ring;
  OLVO_TRY(context->CreateLinearGradientBrush(
      D2D1::LinearGradientBrushProperties(D2D1::Point2F(867.84f, cy - 92.16f),
                                          D2D1::Point2F(1052.16f, cy + 92.16f)),
      ring_stops.Get(), &ring));
  ComPtr<ID2D1RadialGradientBrush> highlight, rim;
  OLVO_TRY(context->CreateRadialGradientBrush(
      D2D1::RadialGradientBrushProperties(D2D1::Point2F(908.8f, cy - 64.0f), D2D1::Point2F(0, 0), 121.6f,
                                          102.4f),
      highlight_stops.Get(), &highlight));
  OLVO_TRY(context->CreateRadialGradientBrush(
      D2D1::RadialGradientBrushProperties(D2D1::Point2F(kCentreX, cy), D2D1::Point2F(0, 0), 128.0f, 128.0f),
      rim_stops.Get(), &rim));

  ComPtr<ID2D1PathGeometry> mark;
  OLVO_TRY(load_mark(factory.Get(), mark));
  D2D1_RECT_F bounds{};
  OLVO_TRY(mark->GetBounds(D2D1::Matrix3x2F::Identity(), &bounds));
  if (!(bounds.bottom > bounds.top)) return E_INVALIDARG;
  const float s = kMarkHeight / (bounds.bottom - bounds.top);
  const D2D1::Matrix3x2F mark_transform =
      D2D1::Matrix3x2F::Translation(-(bounds.left + bounds.right) / 2, -(bounds.top + bounds.bottom) / 2) *
      D2D1::Matrix3x2F::Scale(s, s) * D2D1::Matrix3x2F::Translation(kCentreX, cy);

  ComPtr<ID2D1ImageBrush> glass;
  OLVO_TRY(context->CreateImageBrush(
      blurred ? blurred.Get() : static_cast<ID2D1Image*>(backdrop.Get()),
      D2D1::ImageBrushProperties(D2D1::RectF(0, 0, kWidth, kHeight)),
      D2D1::BrushProperties(1.0f, D2D1::Matrix3x2F::Scale(1.18f, 1.18f, D2D1::Point2F(kCentreX, cy))),
      &glass));

  context->SetTarget(target.Get());
  context->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
  context->BeginDraw();
  context->DrawImage(backdrop.Get(), D2D1::Point2F(0, 0), D2D1_INTERPOLATION_MODE_LINEAR,
                     D2D1_COMPOSITE_MODE_SOURCE_OVER);
  if (far_shadow) context->DrawImage(far_shadow.Get(), D2D1::Point2F(0, 18.0f));
  if (near_shadow) context->DrawImage(near_shadow.Get(), D2D1::Point2F(0, 1.5f));
  context->PushLayer(
      D2D1::LayerParameters1(D2D1::InfiniteRect(), disc_geometry.Get(), D2D1_ANTIALIAS_MODE_PER_PRIMITIVE,
                             D2D1::IdentityMatrix(), 1.0f, nullptr, D2D1_LAYER_OPTIONS1_NONE),
      nullptr);
  // A magnified, blurred view of the background behind the glass, painted as a fill of the disc so that it
  // stays inside the disc also where a layer's mask does not clip images (Wine).
  context->FillEllipse(disc, glass.Get());
  context->FillEllipse(disc, tint.Get());
  context->FillEllipse(disc, highlight.Get());
  context->FillEllipse(disc, rim.Get());
  context->PopLayer();
  context->DrawEllipse(D2D1::Ellipse(D2D1::Point2F(kCentreX, cy), 128.5f, 128.5f), hairline.Get(), 1.0f);
  context->DrawEllipse(D2D1::Ellipse(D2D1::Point2F(kCentreX, cy), 126.75f, 126.75f), ring.Get(), 2.5f);
  context->SetTransform(mark_transform);
  context->FillGeometry(mark.Get(), dark.Get());
  context->SetTransform(D2D1::Matrix3x2F::Identity());
  const float title_top = top + 320.0f;
  context->DrawTextLayout(D2D1::Point2F((kWidth - title_layout->GetMaxWidth()) / 2, title_top),
                          title_layout.Get(), dark.Get());
  if (body_layout) {
    context->DrawTextLayout(D2D1::Point2F((kWidth - body_layout->GetMaxWidth()) / 2, title_top + h1 + 14.0f),
                            body_layout.Get(), second.Get());
  }
  OLVO_TRY(context->EndDraw());

  ComPtr<ID2D1Bitmap1> readable;
  OLVO_TRY(context->CreateBitmap(
      size, nullptr, 0,
      D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW, pixels, 96, 96),
      &readable));
  OLVO_TRY(readable->CopyFromBitmap(nullptr, target.Get(), nullptr));
  // Sized before the map, so that nothing between Map and Unmap can throw.
  out.resize(kWaitingPictureBytes);
  D2D1_MAPPED_RECT mapped{};
  OLVO_TRY(readable->Map(D2D1_MAP_OPTIONS_READ, &mapped));
  for (std::size_t row = 0; row < kWaitingHeight; ++row) {
    std::memcpy(out.data() + row * kWaitingStride, mapped.bits + row * mapped.pitch, kWaitingStride);
  }
  return readable->Unmap();
}

std::vector<std::uint8_t> render_picture(WaitingState state, std::wstring_view text) {
  const WaitingTexts texts = waiting_texts(state, text, load_string);
  std::vector<std::uint8_t> picture;
  if (FAILED(draw_picture(texts.title, texts.body, picture))) return {};
  return picture;
}

std::vector<std::uint8_t> render_frame(WaitingState state, std::wstring_view text) {
  std::vector<std::uint8_t> frame(kWaitingFrameBytes);
  const std::vector<std::uint8_t> picture = render_picture(state, text);
  if (!picture.empty() &&
      olvo::nv12::from_bgra(picture, kWaitingStride, kWaitingWidth, kWaitingHeight, frame)) {
    return frame;
  }
  if (olvo::nv12::render_waiting(frame, kWaitingFrame)) return frame;
  return {};
}

HRESULT write_png(IWICImagingFactory* factory, const wchar_t* path, const std::vector<std::uint8_t>& bgra) {
  if (bgra.size() != kWaitingPictureBytes) return E_INVALIDARG;
  ComPtr<IWICStream> stream;
  OLVO_TRY(factory->CreateStream(&stream));
  OLVO_TRY(stream->InitializeFromFilename(path, GENERIC_WRITE));
  ComPtr<IWICBitmapEncoder> encoder;
  OLVO_TRY(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder));
  OLVO_TRY(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache));
  ComPtr<IWICBitmapFrameEncode> frame;
  OLVO_TRY(encoder->CreateNewFrame(&frame, nullptr));
  OLVO_TRY(frame->Initialize(nullptr));
  OLVO_TRY(frame->SetSize(kWaitingWidth, kWaitingHeight));
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  OLVO_TRY(frame->SetPixelFormat(&format));
  if (!IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  OLVO_TRY(frame->WritePixels(kWaitingHeight, static_cast<UINT>(kWaitingStride),
                              static_cast<UINT>(bgra.size()), const_cast<BYTE*>(bgra.data())));
  OLVO_TRY(frame->Commit());
  return encoder->Commit();
}

bool render_waiting_pictures(std::wstring_view folder) {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(
          CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)))) {
    return false;
  }
  // Nine characters with one hyphen: shows the non-breaking hyphen of the "busy" title.
  constexpr std::wstring_view kSamplePc = L"DESK-2048";
  for (const wchar_t* language : {L"en-US", L"tr-TR"}) {
    std::array<wchar_t, 8> list{};
    std::wstring_view(language).copy(list.data(), 5);
    if (!SetThreadPreferredUILanguages(MUI_LANGUAGE_NAME, list.data(), nullptr)) return false;
    for (const WaitingState state : kWaitingStates) {
      const std::vector<std::uint8_t> picture = render_picture(state, kSamplePc);
      if (picture.empty()) return false;
      const std::string name(waiting_state_name(state));
      const std::wstring path =
          fmt::format(L"{}\\waiting-{}-{}.png", folder, std::wstring(name.begin(), name.end()),
                      std::wstring_view(language, 2));
      if (FAILED(write_png(factory.Get(), path.c_str(), picture))) return false;
    }
  }
  std::vector<std::uint8_t> backdrop(kWaitingPictureBytes);
  if (!olvo::nv12::render_backdrop(backdrop, kWaitingWidth, kWaitingHeight)) return false;
  const std::wstring path = std::wstring(folder) + L"\\waiting-camera.png";
  if (FAILED(write_png(factory.Get(), path.c_str(), backdrop))) return false;
  return SetThreadPreferredUILanguages(0, nullptr, nullptr) != FALSE;
}

}  // namespace olvo::feeder
