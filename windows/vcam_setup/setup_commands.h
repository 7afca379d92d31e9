#pragma once

// olvo-vcam's four commands and their steps, over the Platform seam.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "vcam_setup/setup_platform.h"

namespace olvo::setup {

enum class Command { register_in_place, unregister_in_place, install, remove_installed };

inline constexpr std::wstring_view kCameraName = L"Olvo";
inline constexpr std::wstring_view kCameraSourceId = L"{5D1C7A40-93B2-4E6F-8A15-C07E2B9D4F63}";
inline constexpr std::wstring_view kLogFolderSddl =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)(A;OICI;FR;;;BU)";
inline constexpr std::wstring_view kUsage = L"usage: olvo-vcam register | unregister | install | remove\n";
inline constexpr std::wstring_view kNotElevated = L"Run this from an elevated (administrator) terminal.\n";
inline constexpr std::wstring_view kNoMediaFoundation = L"Media Foundation could not start.\n";

// The command named by the one argument (case-sensitive); none for any other command line.
std::optional<Command> parse_command(int argc, const wchar_t* const* argv);

int run_command(Platform& p, Command command);

void report_failure(Platform& p, std::wstring_view description, Hresult hr);

// "Olvo\Dev\olvo_vcam.dll" under ProgramFiles, and "Olvo\logs" under ProgramData: none when the variable is
// missing or not an absolute path, so that nothing is ever placed relative to the current folder.
std::optional<std::filesystem::path> installed_dll_path(Platform& p);
std::optional<std::filesystem::path> log_folder(Platform& p);
std::filesystem::path local_dll_path(Platform& p);

bool delete_or_schedule(Platform& p, const std::filesystem::path& file);
// The ".old" entries (case-sensitive) of the library's folder.
std::vector<std::filesystem::path> list_old_files(Platform& p, const std::filesystem::path& library,
                                                  std::uint32_t& error);
Hresult copy_dll(Platform& p, const std::filesystem::path& source, const std::filesystem::path& target);
Hresult create_log_folder(Platform& p);
int register_camera(Platform& p, const std::filesystem::path& library);

int install(Platform& p);
int register_in_place(Platform& p);
int unregister_in_place(Platform& p);
int remove_installed(Platform& p);

void stop_frame_server(Platform& p);
void stop_service(Platform& p, ServiceManager& manager, std::wstring_view name);

}  // namespace olvo::setup
