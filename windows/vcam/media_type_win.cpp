#include <windows.h>

#include <mfapi.h>
#include <objbase.h>
#include <wrl/client.h>

#include "vcam/media_type.h"
#include "vcam/mf_declarations.h"

namespace olvo::vcam {

namespace {

// Video subtypes made from a FOURCC share this GUID apart from their first word.
constexpr GUID kFourccBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::optional<std::uint32_t> fourcc_of(const GUID& subtype) {
  GUID base = subtype;
  base.Data1 = 0;
  if (!IsEqualGUID(base, kFourccBase)) return {};
  return static_cast<std::uint32_t>(subtype.Data1);
}

}  // namespace

GUID subtype_guid(std::uint32_t fourcc) {
  GUID guid = kFourccBase;
  guid.Data1 = fourcc;
  return guid;
}

HRESULT make_media_type(const OfferedType& row, IMFMediaType** result) {
  Microsoft::WRL::ComPtr<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(&type);
  const auto set = [&](auto&& step) {
    if (SUCCEEDED(hr)) hr = step();
  };
  set([&] { return type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video); });
  set([&] { return type->SetGUID(MF_MT_SUBTYPE, subtype_guid(row.subtype())); });
  set([&] { return MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, row.format.width, row.format.height); });
  set([&] { return MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, OfferedType::kFrameRate, 1); });
  set([&] { return MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1); });
  set([&] { return type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive); });
  set([&] { return type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1); });
  set([&] { return type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(row.format.stride())); });
  set([&] { return type->SetUINT32(MF_MT_AVG_BITRATE, row.average_bitrate()); });
  set([&] { return type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235); });
  set([&] { return type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709); });
  set([&] { return type->SetUINT32(MF_MT_VIDEO_PRIMARIES, MFVideoPrimaries_BT709); });
  set([&] { return type->SetUINT32(MF_MT_TRANSFER_FUNCTION, MFVideoTransFunc_709); });
  if (FAILED(hr)) return hr;
  *result = type.Detach();
  return S_OK;
}

HRESULT set_stream_attributes(IMFAttributes* attributes, DWORD stream_id) {
  HRESULT hr = attributes->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, kPinNameVideoCapture);
  if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_STREAM_ID, stream_id);
  if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
  if (SUCCEEDED(hr))
    hr = attributes->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, MFFrameSourceTypes_Color);
  return hr;
}

std::optional<std::size_t> find_offered_type(IMFMediaType* type) {
  TypeDescription description;
  GUID subtype{};
  if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) description.subtype = fourcc_of(subtype);
  UINT32 a = 0, b = 0;
  if (SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &a, &b))) {
    description.width = a;
    description.height = b;
  }
  if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &a, &b))) {
    description.rate_numerator = a;
    description.rate_denominator = b;
  }
  return find_offered_type(description);
}

std::wstring guid_text(const GUID& guid) {
  wchar_t text[40] = {};
  if (StringFromGUID2(guid, text, 40) == 0) return L"{?}";
  return text;
}

std::wstring subtype_name(const GUID& subtype) {
  if (IsEqualGUID(subtype, MFVideoFormat_NV12)) return L"NV12";
  if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) return L"YUY2";
  if (IsEqualGUID(subtype, MFVideoFormat_RGB32)) return L"RGB32";
  if (IsEqualGUID(subtype, MFVideoFormat_MJPG)) return L"MJPG";
  return guid_text(subtype);
}

}  // namespace olvo::vcam
