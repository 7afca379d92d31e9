#include <windows.h>

#include <sddl.h>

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

class NamedExchangeObjects final : public ExchangeObjects {
 public:
  explicit NamedExchangeObjects(ExchangeNames names) : names_(std::move(names)) {}

  std::optional<Mapped> map(LogSink& log) override {
    UniqueHandle section(OpenFileMappingW(FILE_MAP_READ, FALSE, names_.section.c_str()));
    UniqueHandle frame_ready(OpenEventW(SYNCHRONIZE, FALSE, names_.frame_ready.c_str()));
    bool created = false;
    if (!section || !frame_ready) {
      const UniqueLocal descriptor = make_security_descriptor(kExchangeSddl, log);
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
      const UniqueLocal descriptor = make_security_descriptor(kInUseSddl, log);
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
