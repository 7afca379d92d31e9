#include "vcam/com_base.h"

#include <gtest/gtest.h>

namespace olvo::vcam::test {

struct IShape : IUnknown {
  virtual int STDMETHODCALLTYPE corners() = 0;
};
struct IPolygon : IShape {
  virtual int STDMETHODCALLTYPE sides() = 0;
};
struct IColour : IUnknown {
  virtual int STDMETHODCALLTYPE colour() = 0;
};
struct INever : IUnknown {};

}  // namespace olvo::vcam::test

__CRT_UUID_DECL(olvo::vcam::test::IShape, 0x1b0f7a10, 0x5c7e, 0x4c61, 0x9a, 0x01, 0x3e, 0x11, 0x52, 0x6d,
                0x70, 0x01)
__CRT_UUID_DECL(olvo::vcam::test::IPolygon, 0x1b0f7a10, 0x5c7e, 0x4c61, 0x9a, 0x01, 0x3e, 0x11, 0x52, 0x6d,
                0x70, 0x02)
__CRT_UUID_DECL(olvo::vcam::test::IColour, 0x1b0f7a10, 0x5c7e, 0x4c61, 0x9a, 0x01, 0x3e, 0x11, 0x52, 0x6d,
                0x70, 0x03)
__CRT_UUID_DECL(olvo::vcam::test::INever, 0x1b0f7a10, 0x5c7e, 0x4c61, 0x9a, 0x01, 0x3e, 0x11, 0x52, 0x6d,
                0x70, 0x04)

namespace olvo::vcam::test {
namespace {

using Microsoft::WRL::ComPtr;

class Square final : public RuntimeClass<Chain<IPolygon, IShape>, IColour> {
 public:
  HRESULT RuntimeClassInitialize(int colour, bool* destroyed) {
    colour_ = colour;
    destroyed_ = destroyed;
    return colour < 0 ? E_INVALIDARG : S_OK;
  }
  ~Square() override {
    if (destroyed_) *destroyed_ = true;
  }
  int STDMETHODCALLTYPE corners() override { return 4; }
  int STDMETHODCALLTYPE sides() override { return 4; }
  int STDMETHODCALLTYPE colour() override { return colour_; }

 private:
  int colour_ = 0;
  bool* destroyed_ = nullptr;
};

TEST(ComBase, QueryInterfaceAnswersEveryListedInterfaceWithOneIdentity) {
  const long before = module_object_count().load();
  bool destroyed = false;
  {
    ComPtr<Square> square;
    ASSERT_EQ(make_object(square, 7, &destroyed), S_OK);
    EXPECT_EQ(module_object_count().load(), before + 1);

    ComPtr<IUnknown> unknown, unknown_again;
    ComPtr<IShape> shape;
    ComPtr<IPolygon> polygon;
    ComPtr<IColour> colour;
    ASSERT_EQ(square->QueryInterface(IID_PPV_ARGS(&shape)), S_OK);
    ASSERT_EQ(square->QueryInterface(IID_PPV_ARGS(&polygon)), S_OK);
    ASSERT_EQ(square->QueryInterface(IID_PPV_ARGS(&colour)), S_OK);
    ASSERT_EQ(colour->QueryInterface(IID_PPV_ARGS(&unknown)), S_OK);
    ASSERT_EQ(shape->QueryInterface(IID_PPV_ARGS(&unknown_again)), S_OK);
    EXPECT_EQ(unknown.Get(), unknown_again.Get()) << "IUnknown is the object's identity";
    EXPECT_EQ(static_cast<IShape*>(polygon.Get()), shape.Get()) << "a chain answers with one pointer";
    EXPECT_EQ(shape->corners(), 4);
    EXPECT_EQ(polygon->sides(), 4);
    EXPECT_EQ(colour->colour(), 7);

    ComPtr<INever> never;
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(square->QueryInterface(__uuidof(INever), &raw), E_NOINTERFACE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(square->QueryInterface(__uuidof(IShape), nullptr), E_POINTER);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed) << "the last Release deletes the object";
  EXPECT_EQ(module_object_count().load(), before);
}

TEST(ComBase, ReferenceCountAndFailedInitialisation) {
  bool destroyed = false;
  ComPtr<Square> square;
  ASSERT_EQ(make_object(square, 1, &destroyed), S_OK);
  EXPECT_EQ(square->AddRef(), 2u);
  EXPECT_EQ(square->Release(), 1u);

  const long before = module_object_count().load();
  bool failed_destroyed = false;
  ComPtr<Square> failed;
  EXPECT_EQ(make_object(failed, -1, &failed_destroyed), E_INVALIDARG);
  EXPECT_EQ(failed, nullptr);
  EXPECT_TRUE(failed_destroyed);
  EXPECT_EQ(module_object_count().load(), before);
}

}  // namespace
}  // namespace olvo::vcam::test
