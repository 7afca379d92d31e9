#pragma once

// Scoped owners of the locks that Media Foundation buffers and Direct3D 11 textures hand out: a buffer locked
// with Lock or Lock2D (Lock2DSize) and a texture mapped with Map are unlocked or unmapped however the scope
// ends, an exception from a picture callback included, so that no buffer stays locked and no staging texture
// stays mapped for the decoder's next picture. The owners do not hold a reference: the buffer or texture must
// outlive its lock (declare the ComPtr first).
//
//   olvo::BufferLock lock;
//   olvo::LockedBytes bytes;
//   if (FAILED(hr = olvo::lock_buffer(buffer, lock, bytes))) return hr;
//   ... bytes.data, bytes.max_length, bytes.current_length until lock goes ...

#include <d3d11.h>
#include <mfobjects.h>

#include "shared/unique_resource.h"

namespace olvo {

struct BufferLockTraits {
  using value_type = IMFMediaBuffer*;
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept { return v == nullptr; }
  static void release(value_type v) noexcept { v->Unlock(); }
};
using BufferLock = UniqueResource<BufferLockTraits>;

struct Buffer2DLockTraits {
  using value_type = IMF2DBuffer*;
  static value_type empty() noexcept { return nullptr; }
  static bool is_empty(value_type v) noexcept { return v == nullptr; }
  static void release(value_type v) noexcept { v->Unlock2D(); }
};
using Buffer2DLock = UniqueResource<Buffer2DLockTraits>;

struct MappedTexture {
  ID3D11DeviceContext* context = nullptr;
  ID3D11Resource* resource = nullptr;
  UINT subresource = 0;
};
struct TextureMapTraits {
  using value_type = MappedTexture;
  static value_type empty() noexcept { return {}; }
  static bool is_empty(const value_type& v) noexcept { return v.context == nullptr; }
  static void release(const value_type& v) noexcept { v.context->Unmap(v.resource, v.subresource); }
};
using TextureMap = UniqueResource<TextureMapTraits>;

// What IMFMediaBuffer::Lock gives.
struct LockedBytes {
  BYTE* data = nullptr;
  DWORD max_length = 0;
  DWORD current_length = 0;
};

// IMFMediaBuffer::Lock; on success `lock` holds the buffer locked until it goes or is reset.
inline HRESULT lock_buffer(IMFMediaBuffer* buffer, BufferLock& lock, LockedBytes& bytes) noexcept {
  lock.reset();
  const HRESULT hr = buffer->Lock(&bytes.data, &bytes.max_length, &bytes.current_length);
  if (SUCCEEDED(hr)) lock.reset(buffer);
  return hr;
}

// IMF2DBuffer::Lock2D: the first scan line and the pitch.
inline HRESULT lock_2d(IMF2DBuffer* buffer, Buffer2DLock& lock, BYTE** first_line, LONG* pitch) noexcept {
  lock.reset();
  const HRESULT hr = buffer->Lock2D(first_line, pitch);
  if (SUCCEEDED(hr)) lock.reset(buffer);
  return hr;
}

// What IMF2DBuffer2::Lock2DSize gives besides the first scan line and the pitch.
struct LockedPlanes {
  BYTE* first_line = nullptr;
  LONG pitch = 0;
  BYTE* start = nullptr;
  DWORD length = 0;
};

// IMF2DBuffer2::Lock2DSize with the given flags; unlocked with Unlock2D like Lock2D.
inline HRESULT lock_2d_size(IMF2DBuffer2* buffer, MF2DBuffer_LockFlags flags, Buffer2DLock& lock,
                            LockedPlanes& planes) noexcept {
  lock.reset();
  const HRESULT hr =
      buffer->Lock2DSize(flags, &planes.first_line, &planes.pitch, &planes.start, &planes.length);
  if (SUCCEEDED(hr)) lock.reset(buffer);
  return hr;
}

// ID3D11DeviceContext::Map of one subresource; on success `map` unmaps it when it goes or is reset.
inline HRESULT map_texture(ID3D11DeviceContext* context, ID3D11Resource* resource, UINT subresource,
                           D3D11_MAP type, TextureMap& map, D3D11_MAPPED_SUBRESOURCE& mapped) noexcept {
  map.reset();
  const HRESULT hr = context->Map(resource, subresource, type, 0, &mapped);
  if (SUCCEEDED(hr)) map.reset({context, resource, subresource});
  return hr;
}

}  // namespace olvo
