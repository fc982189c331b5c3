#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace twk::platform {

expected<void, std::string> open_url(std::string_view url) {
  auto lower_starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  if (!lower_starts("http://") && !lower_starts("https://") && !lower_starts("mailto:"))
    return unexpected("адрес не открывается: " + std::string(url));
  if (url.find('\0') != std::string_view::npos) return unexpected(std::string("адрес не открывается"));
  std::string program = "xdg-open", arg(url);
  char* argv[] = {program.data(), arg.data(), nullptr};
  // The opener gets standard input, output and error only: nothing this
  // program holds open (sockets, files a library opened without
  // close-on-exec) reaches it.
  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions); err != 0)
    return unexpected("не удалось запустить xdg-open: " + std::string(std::strerror(err)));
  int err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  if (err == 0) err = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return unexpected("не удалось запустить xdg-open: " + std::string(std::strerror(err)));
  // Reaped in the background: the opener may take its time.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace twk::platform
