#include <windows.h>

#include <gtest/gtest.h>

#include "shared/unique_handle.h"
#include "shared/unique_local.h"
#include "shared/unique_view.h"

namespace olvo {
namespace {

bool is_open(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(UniqueHandle, ClosesOnDestructionAndWhenAssignedOver) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    UniqueHandle owner(raw);
    EXPECT_TRUE(owner.valid());
    // INVALID_HANDLE_VALUE counts as empty: assigning it over a real handle closes the real one only.
    owner = UniqueHandle(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(is_open(raw));
    EXPECT_FALSE(owner.valid());
  }
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    UniqueHandle a(second);
    UniqueHandle b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_TRUE(is_open(second));
  }
  EXPECT_FALSE(is_open(second));
}

TEST(UniqueView, UnmapsItsView) {
  const UniqueHandle section(
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  ASSERT_TRUE(section);
  void* base = MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, 4096);
  ASSERT_NE(base, nullptr);
  MEMORY_BASIC_INFORMATION info{};
  {
    UniqueView view(base);
    ASSERT_NE(VirtualQuery(base, &info, sizeof(info)), 0u);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  }
  ASSERT_NE(VirtualQuery(base, &info, sizeof(info)), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
}

TEST(UniqueLocal, HoldsLocalAllocMemory) {
  UniqueLocal memory(LocalAlloc(LMEM_FIXED, 64));
  ASSERT_TRUE(memory);
  UniqueLocal other(std::move(memory));
  EXPECT_FALSE(memory);
  EXPECT_TRUE(other);
}

}  // namespace
}  // namespace olvo
