#include "shared/com_object_win.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace olvo::test {

struct IOlder : IUnknown {
  virtual int STDMETHODCALLTYPE version() = 0;
};
struct INewer : IOlder {};

}  // namespace olvo::test

__CRT_UUID_DECL(olvo::test::IOlder, 0x2c31e9a4, 0x0d6b, 0x4f0e, 0x8b, 0x27, 0x61, 0x5a, 0x90, 0x3c, 0x11, 0x01)
__CRT_UUID_DECL(olvo::test::INewer, 0x2c31e9a4, 0x0d6b, 0x4f0e, 0x8b, 0x27, 0x61, 0x5a, 0x90, 0x3c, 0x11, 0x02)

namespace olvo::test {
namespace {

using Microsoft::WRL::ComPtr;

enum class Fault { kNone, kAllocation, kOther };

// Plays a runtime without INewer when asked to; records whether a reference could still be taken while it
// is being destroyed.
class Versioned final : public ComObject<Chain<INewer, IOlder>> {
 public:
  Versioned(bool older, Fault fault, bool* late_reference) : older_(older), late_reference_(late_reference) {
    if (fault == Fault::kAllocation) throw std::bad_alloc();
    if (fault == Fault::kOther) throw std::runtime_error("no");
  }
  ~Versioned() override {
    if (late_reference_ != nullptr) *late_reference_ = add_ref_if_alive();
  }
  int STDMETHODCALLTYPE version() override { return older_ ? 1 : 2; }

 protected:
  bool withholds(REFIID iid) override { return older_ && iid == __uuidof(INewer); }

 private:
  bool older_;
  bool* late_reference_;
};

TEST(ComObject, WithheldInterfacesAreRefusedAndTheRestAnswered) {
  for (const bool older : {false, true}) {
    ComPtr<Versioned> object;
    ASSERT_EQ(new_object(object, older, Fault::kNone, nullptr), S_OK);
    ComPtr<IOlder> old_face;
    ComPtr<INewer> new_face;
    ComPtr<IUnknown> identity;
    EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(&old_face)), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(&identity)), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(&new_face)), older ? E_NOINTERFACE : S_OK);
    EXPECT_EQ(new_face == nullptr, older);
    EXPECT_EQ(old_face->version(), older ? 1 : 2);
  }
}

TEST(ComObject, NewObjectTurnsConstructorFailuresIntoCodesAndKeepsTheOldObject) {
  ComPtr<Versioned> kept;
  ASSERT_EQ(new_object(kept, false, Fault::kNone, nullptr), S_OK);
  Versioned* const before = kept.Get();
  const struct {
    Fault fault;
    HRESULT expected;
  } cases[] = {{Fault::kAllocation, E_OUTOFMEMORY}, {Fault::kOther, E_UNEXPECTED}};
  for (const auto& c : cases) {
    EXPECT_EQ(new_object(kept, false, c.fault, nullptr), c.expected);
    EXPECT_EQ(kept.Get(), before);
  }
}

TEST(ComObject, NoReferenceOnceTheLastOneIsGone) {
  bool late_reference = true;
  ComPtr<Versioned> object;
  ASSERT_EQ(new_object(object, false, Fault::kNone, &late_reference), S_OK);
  ASSERT_TRUE(object->add_ref_if_alive());
  EXPECT_EQ(object->Release(), 1u);
  object.Reset();
  EXPECT_FALSE(late_reference) << "a dying object gives no new reference";
}

}  // namespace
}  // namespace olvo::test
