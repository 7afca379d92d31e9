#include "vcam/named_exchange.h"

#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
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

// Each allowed entry of the object's DACL as account SID -> rights, generic rights mapped to the object's own
// (the system may store either form).
std::map<std::wstring, ACCESS_MASK> access_of(HANDLE object, GENERIC_MAPPING mapping) {
  std::map<std::wstring, ACCESS_MASK> rights;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return rights;
  const UniqueLocal owner(descriptor);
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      rights[L"other entry"] = 0;
      continue;
    }
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(&ace->SidStart, &sid)) continue;
    const UniqueLocal sid_owner(sid);
    ACCESS_MASK mask = ace->Mask;
    MapGenericMask(&mask, &mapping);
    rights[sid] |= mask;
  }
  return rights;
}

std::wstring own_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const UniqueHandle token(raw);
  BYTE storage[256];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, storage, sizeof storage, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(storage)->User.Sid, &text)) return {};
  const UniqueLocal owner(text);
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

// Every account's rights on every object, as the camera creates them: SYSTEM and LocalService (the Frame
// Server's camera processes) all, the creating account all (a camera host other than the Frame Server), and
// signed-in users read and write on the section and FrameReady (the feeder writes frames and signals them)
// but only read and wait on InUse (the feeder watches it, only cameras change it). Nothing else.
TEST(NamedExchange, EachObjectGivesEachAccountItsRights) {
  const ExchangeNames names = test_names(L"rights");
  Recorder log;
  const auto camera = make_named_exchange_objects(names);
  ASSERT_TRUE(camera->map(log));
  camera->set_in_use(false, log);
  ASSERT_TRUE(log.lines.empty());

  constexpr GENERIC_MAPPING kSection{STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ,
                                     STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE,
                                     STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE, SECTION_ALL_ACCESS};
  constexpr ACCESS_MASK kEventQueryState = 0x0001;  // no Win32 header names it
  constexpr GENERIC_MAPPING kEvent{STANDARD_RIGHTS_READ | kEventQueryState,
                                   STANDARD_RIGHTS_WRITE | EVENT_MODIFY_STATE,
                                   STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, EVENT_ALL_ACCESS};
  const std::wstring creator = own_sid();
  ASSERT_FALSE(creator.empty());
  const auto rights = [&](GENERIC_MAPPING mapping, ACCESS_MASK users) {
    std::map<std::wstring, ACCESS_MASK> expected;
    for (const std::wstring& all : {std::wstring(L"S-1-5-18"), std::wstring(L"S-1-5-19"), creator}) {
      expected[all] = mapping.GenericAll;
    }
    expected[L"S-1-5-11"] = users;
    return expected;
  };

  const UniqueHandle section(OpenFileMappingW(READ_CONTROL, FALSE, names.section.c_str()));
  ASSERT_TRUE(section);
  EXPECT_EQ(access_of(section.get(), kSection),
            rights(kSection, kSection.GenericRead | kSection.GenericWrite));
  const UniqueHandle frame_ready(OpenEventW(READ_CONTROL, FALSE, names.frame_ready.c_str()));
  ASSERT_TRUE(frame_ready);
  EXPECT_EQ(access_of(frame_ready.get(), kEvent), rights(kEvent, kEvent.GenericRead | kEvent.GenericWrite));
  const UniqueHandle in_use(OpenEventW(READ_CONTROL, FALSE, names.in_use.c_str()));
  ASSERT_TRUE(in_use);
  EXPECT_EQ(access_of(in_use.get(), kEvent), rights(kEvent, kEvent.GenericRead | kEvent.GenericExecute));
}

}  // namespace
}  // namespace olvo::vcam
