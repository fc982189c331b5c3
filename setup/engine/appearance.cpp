#include "setup/engine/appearance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/json.h"
#include "base/unique_fd.h"
#include "platform/user_folders.h"

namespace twk::setup {
namespace {

// The desktop program writes at most 4 KiB; a file past this size is not its.
constexpr std::size_t kLimit = 64 * 1024;

bool one_of(const std::string& v, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed)
    if (v == a) return true;
  return false;
}

}  // namespace

AppAppearance appearance_from_text(const Product& product, std::string_view text) {
  AppAppearance out{product.palette, product.theme};
  json::ParseOptions options;
  options.duplicates = json::Duplicates::LastWins;
  auto doc = json::parse(text, options);
  if (!doc || !doc->is_object()) return out;
  // The desktop program's own document keeps its palette as "brand", which
  // is not taken over: with it only the theme is.
  const json::Value* palette = doc->find("palette");
  if (palette && palette->is_string() && one_of(palette->as_string(), {"cocoa", "toffee", "forest"}))
    out.palette = palette->as_string();
  const json::Value* theme = doc->find("theme");
  if (theme == nullptr) theme = doc->find("mode");
  if (theme && theme->is_string() && one_of(theme->as_string(), {"dark", "light", "system"}))
    out.theme = theme->as_string();
  return out;
}

AppAppearance read_app_appearance(const Product& product) {
  const AppAppearance fallback{product.palette, product.theme};
  auto roaming = platform::roaming_data_home();
  if (!roaming) return fallback;
  const auto file = *roaming / product.appId / "appearance.json";
  // Non-blocking, so that a FIFO put in its place cannot stall the window.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fallback;
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  while (ok) {
    char buffer[8192];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kLimit) ok = false;
  }
  fd.reset();
  if (!ok) return fallback;
  return appearance_from_text(product, text);
}

}  // namespace twk::setup
