#include "vcam/named_exchange.h"

#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/unique_handle.h"
#include "shared/unique_local.h"

namespace olvo::vcam {
namespace {

struct Recorder final : LogSink {
  std::vector<std::wstring> lines;
  void write(std::wstring_view message) noexcept override { lines.emplace_back(message); }
};

ExchangeNames test_names(const wchar_t* tag) {
  const std::wstring prefix = L"Local\\OlvoVCamNamedTest." + std::to_wstring(GetCurrentProcessId()) + tag;
  return {prefix + L".Exchange", prefix + L".FrameReady", prefix + L".InUse"};
}

std::wstring dacl_of(HANDLE object) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return L"?";
  const UniqueLocal owner(descriptor);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr))
    return L"?";
  const UniqueLocal text_owner(text);
  return text;
}

TEST(NamedExchange, CreatesMissingObjectsOnceAndOthersOpenThem) {
  const ExchangeNames names = test_names(L"create");
  Recorder log;
  const auto camera = make_named_exchange_objects(names);
  const auto created = camera->map(log);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->created);
  ASSERT_EQ(created->view.size(), ExchangeLayout::kSectionSize);
  EXPECT_EQ(ExchangeLayout::word(created->view, 0), ExchangeLayout::kMagic)
      << "initialised, magic word present";
  EXPECT_NE(camera->frame_ready(), nullptr);

  // Authenticated users may read and write the section (the feeder runs as the signed-in user).
  const UniqueHandle section(OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, names.section.c_str()));
  ASSERT_TRUE(section);
  EXPECT_THAT(dacl_of(section.get()), testing::HasSubstr(L";;;AU)")) << dacl_of(section.get());

  // A second camera stream finds them and maps them read-only.
  const auto second = make_named_exchange_objects(names);
  const auto opened = second->map(log);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->created);
  EXPECT_EQ(ExchangeLayout::word(opened->view, 0), ExchangeLayout::kMagic);
  EXPECT_TRUE(log.lines.empty());
}

TEST(NamedExchange, ObjectsThatCannotBeMadeAreReportedOnce) {
  // No such namespace: neither open nor create can succeed.
  const ExchangeNames names{L"NoSuchNamespace\\Exchange", L"NoSuchNamespace\\FrameReady",
                            L"NoSuchNamespace\\InUse"};
  Recorder log;
  const auto objects = make_named_exchange_objects(names);
  EXPECT_FALSE(objects->map(log));
  EXPECT_FALSE(objects->map(log));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_THAT(log.lines[0], testing::StartsWith(L"No exchange objects yet and cannot create them: error "));
}

TEST(NamedExchange, SectionTooSmallToMapIsReportedAtEveryAttempt) {
  const ExchangeNames names = test_names(L"small");
  const UniqueHandle small(
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, names.section.c_str()));
  ASSERT_TRUE(small);
  Recorder log;
  const auto objects = make_named_exchange_objects(names);
  EXPECT_FALSE(objects->map(log));
  EXPECT_FALSE(objects->map(log));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_THAT(log.lines[1], testing::StartsWith(L"Cannot map the exchange section: error "));
  EXPECT_EQ(objects->frame_ready(), nullptr);
}

TEST(NamedExchange, CameraInUseEvent) {
  Recorder log;
  {
    // Off without a prior on creates the event, reset.
    const ExchangeNames names = test_names(L"inuse-off");
    make_named_exchange_objects(names)->set_in_use(false, log);
    const auto objects = make_named_exchange_objects(names);
    objects->set_in_use(false, log);
    const UniqueHandle probe(OpenEventW(SYNCHRONIZE | READ_CONTROL, FALSE, names.in_use.c_str()));
    ASSERT_TRUE(probe);
    EXPECT_EQ(WaitForSingleObject(probe.get(), 0), WAIT_TIMEOUT);
    // On twice leaves it set (manual reset: waiting does not clear it); off resets it.
    objects->set_in_use(true, log);
    objects->set_in_use(true, log);
    EXPECT_EQ(WaitForSingleObject(probe.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(probe.get(), 0), WAIT_OBJECT_0);
    objects->set_in_use(false, log);
    EXPECT_EQ(WaitForSingleObject(probe.get(), 0), WAIT_TIMEOUT);
    // Readers get read and wait access only, not the right to change it.
    EXPECT_THAT(dacl_of(probe.get()), testing::HasSubstr(L";;;AU)"));
  }
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace olvo::vcam
