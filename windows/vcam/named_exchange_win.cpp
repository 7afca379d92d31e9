#include <windows.h>

#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/unique_handle.h"
#include "shared/unique_local.h"
#include "shared/unique_view.h"
#include "vcam/named_exchange.h"

namespace olvo::vcam {

namespace {

constexpr DWORD kSectionBytes = static_cast<DWORD>(ExchangeLayout::kSectionSize);

UniqueLocal make_security_descriptor(const wchar_t* sddl, LogSink& log) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    vcam::log(log, L"Cannot build the security descriptor: {}", GetLastError());
    return {};
  }
  return UniqueLocal(descriptor);
}

// The account this process runs as, in SDDL's SID form; empty when the token cannot be read.
std::wstring process_account_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size < sizeof(TOKEN_USER)) return {};
  std::vector<std::uint8_t> storage(size);
  if (!GetTokenInformation(token.get(), TokenUser, storage.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid, &text)) return {};
  const UniqueLocal text_owner(text);
  return text;
}

// The objects outlive the camera process that made them for as long as the feeder holds them, and their DACL
// lets signed-in users only wait on InUse (and, for an event, GRGW carries no SYNCHRONIZE). Inside the Frame
// Server every camera process runs as LocalService, which the DACL names; any other host would lock its own
// next camera process out of the objects it made (InUse could no longer be set, so the feeder would never ask
// for video again). So the creating account gets all access too: a no-op inside the Frame Server.
std::wstring with_creator_access(const wchar_t* sddl) {
  std::wstring text(sddl);
  const std::wstring sid = process_account_sid();
  const std::size_t sacl = text.find(L"S:");
  if (sid.empty() || sacl == std::wstring::npos) return text;
  text.insert(sacl, L"(A;;GA;;;" + sid + L")");
  return text;
}

class NamedExchangeObjects final : public ExchangeObjects {
 public:
  explicit NamedExchangeObjects(ExchangeNames names)
      : names_(std::move(names)),
        exchange_sddl_(with_creator_access(kExchangeSddl)),
        in_use_sddl_(with_creator_access(kInUseSddl)) {}

  std::optional<Mapped> map(LogSink& log) override {
    UniqueHandle section(OpenFileMappingW(FILE_MAP_READ, FALSE, names_.section.c_str()));
    UniqueHandle frame_ready(OpenEventW(SYNCHRONIZE, FALSE, names_.frame_ready.c_str()));
    bool created = false;
    if (!section || !frame_ready) {
      const UniqueLocal descriptor = make_security_descriptor(exchange_sddl_.c_str(), log);
      if (!descriptor) return {};
      SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
      DWORD error = ERROR_SUCCESS;  // of the creation that failed
      if (!section) {
        section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, kSectionBytes,
                                         names_.section.c_str()));
        error = GetLastError();
        created = section && error != ERROR_ALREADY_EXISTS;
      }
      if (!frame_ready) {
        frame_ready.reset(CreateEventW(&attributes, FALSE, FALSE, names_.frame_ready.c_str()));
        if (!frame_ready || section) error = GetLastError();
      }
      if (!section || !frame_ready) {
        if (!missing_logged_) {
          vcam::log(log, L"No exchange objects yet and cannot create them: error {}", error);
          missing_logged_ = true;
        }
        return {};
      }
    }
    UniqueView view(MapViewOfFile(section.get(), created ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ, 0,
                                  0, kSectionBytes));
    if (!view) {
      vcam::log(log, L"Cannot map the exchange section: error {}", GetLastError());
      return {};
    }
    const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(view.get()), kSectionBytes);
    if (created) ExchangeSectionWriter::initialize(bytes);
    section_ = std::move(section);
    view_ = std::move(view);
    frame_ready_ = std::move(frame_ready);
    return Mapped{bytes, created};
  }

  void unmap() override {
    view_.reset();
    section_.reset();
    frame_ready_.reset();
  }

  void* frame_ready() const override { return frame_ready_.get(); }

  void set_in_use(bool on, LogSink& log) override {
    if (!in_use_) in_use_.reset(OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, names_.in_use.c_str()));
    if (!in_use_) {
      const UniqueLocal descriptor = make_security_descriptor(in_use_sddl_.c_str(), log);
      SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
      in_use_.reset(CreateEventW(descriptor ? &attributes : nullptr, TRUE, FALSE, names_.in_use.c_str()));
    }
    if (!in_use_) {
      vcam::log(log, L"Cannot create the camera-in-use event: {}", GetLastError());
      return;
    }
    if (on) {
      SetEvent(in_use_.get());
    } else {
      ResetEvent(in_use_.get());
    }
  }

 private:
  ExchangeNames names_;
  std::wstring exchange_sddl_;
  std::wstring in_use_sddl_;
  UniqueHandle section_;
  UniqueView view_;
  UniqueHandle frame_ready_;
  UniqueHandle in_use_;
  bool missing_logged_ = false;
};

}  // namespace

std::unique_ptr<ExchangeObjects> make_named_exchange_objects(const ExchangeNames& names) {
  return std::make_unique<NamedExchangeObjects>(names);
}

}  // namespace olvo::vcam
