#pragma once

// The stream's media types and attributes in Media Foundation terms, and the texts that name them in the log.

#include <windows.h>

#include <mfidl.h>

#include <optional>
#include <string>

#include "vcam/offered_types.h"

namespace olvo::vcam {

GUID subtype_guid(std::uint32_t fourcc);

// Makes the media type of one row of offered_types. The first failing set ends it with its HRESULT.
HRESULT make_media_type(const OfferedType& row, IMFMediaType** type);

// The device-stream attributes the Frame Server reads, on the stream's attribute store and on its descriptor.
HRESULT set_stream_attributes(IMFAttributes* attributes, DWORD stream_id);

// The row of offered_types that a media type matches (subtype, frame size, exactly 30/1).
std::optional<std::size_t> find_offered_type(IMFMediaType* type);

// "{...}" from StringFromGUID2, or "{?}".
std::wstring guid_text(const GUID& guid);
// "NV12", "YUY2", "RGB32", "MJPG", or the GUID text of any other subtype.
std::wstring subtype_name(const GUID& subtype);

}  // namespace olvo::vcam
