#pragma once
// app_update_install: fetches the app manifest again, checks that the
// accepted version is still the one on offer, downloads and verifies its
// setup program, stores it in the local data folder's "updates", starts it
// with "/P" "/UPDATER" "/R" and asks the application to exit.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>

#include "apps/desktop/app_update/app_update.h"

namespace twk::desktop {

// The arguments the setup program is started with, in this order.
inline constexpr std::string_view SETUP_PROGRAM_ARGS[] = {"/P", "/UPDATER", "/R"};

// "Tarnwick-{digits and dots of version}-setup.exe".
std::string setup_program_file_name(std::string_view version);

// Fetches the manifest, refuses a version that is not exactly `requested`,
// not newer than `current` or without an entry under `key` (Withdrawn),
// downloads and checks the file, then stores it (mode 0700) in `folder`.
// Nothing is written before the download has been verified. Blocking.
expected<std::filesystem::path, AppUpdateError> download_app_update(std::string_view current,
                                                                    std::string_view requested,
                                                                    const std::filesystem::path& folder,
                                                                    std::string_view key,
                                                                    const UpdateClient& client = {});

// Starts `program` with SETUP_PROGRAM_ARGS in a new session, with this
// process's working folder, environment and standard streams and no other
// descriptor. The child is not waited for by the caller; a detached reaper
// collects its exit so that no zombie is left behind.
expected<pid_t, std::error_code> start_setup_program(const std::filesystem::path& program);

// Asks the application to exit with code 0 (through the exit gate).
using ExitRequest = std::function<void()>;

// The command's body after the shell has read its arguments.
asio::awaitable<expected<json::Value, AppUpdateError>> app_update_install(std::string requested,
                                                                          std::shared_ptr<AppUpdateState> state,
                                                                          std::shared_ptr<Runtime> runtime,
                                                                          std::string current, ExitRequest exit);

}  // namespace twk::desktop
