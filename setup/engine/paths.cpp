/*
 * Implements the path rules and file primitives declared in paths.h. walk_path resolves a path one
 * name at a time with lstat and expands links itself, so that each link can be judged;
 * check_path_safe and check_user_folder differ only in the index from which no link may be
 * followed. Files are replaced by writing a create_unique temporary file in the target's folder
 * and renaming it over the target, then flushing the folder. remove_tree descends through open
 * folder descriptors and never through path text. kBlock sizes the buffers for hashing and
 * copying, and random_suffix supplies the names for temporary and set-aside entries.
 */
#include "setup/engine/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include "base/sha256.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "setup/engine/failpoint.h"

namespace twk::setup {
namespace {

constexpr std::size_t kBlock = 65536;
// Bounds the loop in create_unique; a collision costs one attempt, and any other error ends the
// loop at once.
constexpr unsigned kNameAttempts = 65536;

// Decodes one UTF-8 character at `i`; false on an invalid sequence.
bool next_char(std::string_view s, std::size_t& i, char32_t& c) {
  // The lead byte gives the payload bits and the number of continuation bytes; bytes 0x80–0xBF and
  // 0xF8–0xFF fall to the last branch and are rejected.
  const auto b = static_cast<unsigned char>(s[i]);
  int extra = 0;
  if (b < 0x80) {
    c = b;
  } else if ((b & 0xE0) == 0xC0) {
    c = b & 0x1F;
    extra = 1;
  } else if ((b & 0xF0) == 0xE0) {
    c = b & 0x0F;
    extra = 2;
  } else if ((b & 0xF8) == 0xF0) {
    c = b & 0x07;
    extra = 3;
  } else {
    return false;
  }
  ++i;
  for (int k = 0; k < extra; ++k, ++i) {
    // A sequence cut off by the end of the text is invalid. `i` has already moved on, but callers
    // stop at the first false.
    if (i >= s.size()) return false;
    const auto cont = static_cast<unsigned char>(s[i]);
    if ((cont & 0xC0) != 0x80) return false;
    c = (c << 6) | (cont & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Example: C3 A9 gives c = (0x03 << 6) | 0x29 = 0xE9, which is at least kMin[1] = 0x80, so it is
  // accepted. C0 80 gives c = 0, which is below 0x80, so it is rejected as overlong.
  return c >= kMin[extra] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

bool is_device_stem(std::string_view component) {
  // The stem is the text before the first '.', or the whole name if there is none; "Con.txt" and
  // "aux" both match.
  const std::string stem = ascii_lower(component.substr(0, component.find('.')));
  static constexpr std::array<std::string_view, 4> plain{"con", "prn", "aux", "nul"};
  for (auto n : plain)
    if (stem == n) return true;
  // Only a single digit from 1 to 9 counts: "com0" and "lpt10" are allowed.
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}


bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

namespace {

// Counts every link followed in one walk, across chains, not links per chain.
constexpr int kLinkLimit = 40;

// The names of a path's text; empty names and "." are dropped.
std::vector<std::string> names_of(std::string_view text) {
  // ".." is kept, since walk_path resolves it. "/a//./b/.." gives {"a", "b", ".."}.
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view name = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
    if (!name.empty() && name != ".") out.emplace_back(name);
  }
  return out;
}

// A link the user or the system made: the user's own set-up.
bool trusted_link(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

std::optional<std::string> link_text(const std::string& link, off_t size) {
  // The buffer is sized from the lstat size plus one (255 when the size is 0). A result that fills
  // the buffer may be cut short, so the buffer is doubled and the link read again, up to four
  // times.
  std::string out(static_cast<std::size_t>(size > 0 ? size : 255) + 1, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.resize(out.size() * 2);
  }
  return std::nullopt;
}

// Walks the path from the root as the system resolves it. The names from
// index `strict_from` on are the product's own places, where no link is
// followed; a link before them is followed when trusted, its own target
// walked by the same rule. A refusal goes to `why` when given, else it is
// said on standard error.
Result<void> walk_path(const path& p, std::size_t strict_from, PathRefusal* why = nullptr) {
  const std::string& text = p.native();
  if (text.empty() || text.front() != '/') return fail(SetupError::unsafePath);
  struct Name {
    std::string name;
    bool strict;
  };
  std::deque<Name> todo;
  {
    std::size_t i = 0;
    // Strictness follows each name's index in the original text. With strict_from 2,
    // "/home/u/app/x" marks "app" and "x" strict.
    for (std::string& name : names_of(text)) todo.push_back({std::move(name), i++ >= strict_from});
  }
  std::vector<std::string> resolved;
  int links = 0;
  while (!todo.empty()) {
    Name next = std::move(todo.front());
    todo.pop_front();
    if (next.name == "..") {
      // ".." drops the last resolved name, which already has links substituted, so it climbs out
      // of where a link led, as the kernel does.
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    std::string here;
    // The prefix is rebuilt from the resolved names each time, so it never contains a link.
    for (const std::string& name : resolved) here += "/" + name;
    here += "/" + next.name;
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      // Nothing exists from here on: nothing below can be a link.
      if (errno == ENOENT || errno == ENOTDIR) return {};
      if (why != nullptr) *why = {here, "его не удалось прочитать"};
      return fail(SetupError::unsafePath);
    }
    if (!S_ISLNK(st.st_mode)) {
      resolved.push_back(std::move(next.name));
      continue;
    }
    // The order matters: a strict name is refused before its owner is checked, and the link
    // counter rises only for trusted links outside the product's places.
    const char* refusal = next.strict            ? "в собственном месте программы ссылки не проходятся"
                          : !trusted_link(st)      ? "ссылка принадлежит другой учётной записи"
                          : ++links > kLinkLimit   ? "слишком много ссылок подряд"
                                                   : nullptr;
    auto target = refusal ? std::nullopt : link_text(here, st.st_size);
    if (!refusal && (!target || target->empty())) refusal = "ссылку не удалось прочитать";
    if (refusal) {
      // The page shows only the code; the folder that stops the run is
      // named here.
      PathRefusal refused{here, refusal};
      if (why != nullptr) *why = std::move(refused);
      else std::fprintf(stderr, "установка: %s\n", refused.text().c_str());
      return fail(SetupError::unsafePath);
    }
    // An absolute target restarts from the root. A relative one continues from the link's folder,
    // because the link's own name was never added to `resolved`.
    if (target->front() == '/') resolved.clear();
    auto names = names_of(*target);
    // The target's names are pushed in reverse so they are walked in order, before the remaining
    // names. They are never strict, even where the path continues into the product's places.
    for (auto it = names.rbegin(); it != names.rend(); ++it) todo.push_front({std::move(*it), false});
  }
  return {};
}

}  // namespace

Result<void> check_path_safe(const path& p, const path& own) {
  // Example: own "/home/u/app" has 3 names, so strict_from is 2 and "app" and everything below it
  // are strict. With no `own`, only the path's last name is strict.
  const std::size_t count = names_of(own.empty() ? p.native() : own.native()).size();
  // `own` itself is the first strict name; the root alone has none.
  return walk_path(p, count == 0 ? 0 : count - 1);
}

std::string PathRefusal::text() const { return "путь «" + place.native() + "» не пройден: " + reason; }

Result<void> check_user_folder(const path& dir, PathRefusal* why) {
  // An index no name reaches: every link is judged only by its owner.
  return walk_path(dir, static_cast<std::size_t>(-1), why);
}

Result<path> check_relative_path(std::string_view text) {
  // Rejects invalid UTF-8 and the C0 and C1 control characters. Empty text skips this loop and is
  // caught just below.
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    if (!next_char(text, i, c)) return fail(SetupError::unsafePath);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fail(SetupError::unsafePath);
  }
  if (text.empty()) return fail(SetupError::unsafePath);
  if (text.find('\\') != std::string_view::npos) return fail(SetupError::unsafePath);
  if (text.find_first_of("?*:<>|\"") != std::string_view::npos) return fail(SetupError::unsafePath);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    // A final component without a slash runs to the end; a trailing slash yields an empty
    // component, which is refused.
    const std::string_view component = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (component.empty() || component == "." || component == "..") return fail(SetupError::unsafePath);
    if (component.back() == ' ' || component.back() == '.') return fail(SetupError::unsafePath);
    if (is_device_stem(component)) return fail(SetupError::unsafePath);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return path(std::string(text));
}

path join_path(const path& base, std::string_view relative) {
  std::string out = base.native();
  // No normalising is done: "/opt/x" and "a/b" give "/opt/x/a/b", and a base of "/" gets no second
  // slash.
  if (out.empty() || out.back() != '/') out += '/';
  out += relative;
  return path(std::move(out));
}

bool path_exists(const path& p) {
  struct stat st {};
  // stat follows links, so a dangling link counts as absent.
  return ::stat(p.c_str(), &st) == 0;
}

std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < 6) {
    std::array<unsigned char, 16> bytes{};
    // Reads 16 bytes at a time and retries when interrupted.
    ssize_t n = ::getrandom(bytes.data(), bytes.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // the kernel's random source does not fail once it is ready
    for (ssize_t k = 0; k < n && out.size() < 6; ++k) {
      // Rejection sampling: only bytes below 248 are used, so each of the 62 characters has
      // exactly four source values.
      if (bytes[k] < 248) out.push_back(kChars[bytes[k] % 62]);  // 248 = 4 * 62: no bias
    }
  }
  return out;
}

Result<void> sync_dir(const path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // close is checked too, because an error from the flush can surface there.
  if (fd.get() < 0 || ::fsync(fd.get()) != 0 || !fd.close()) return fail(SetupError::filesUnavailable);
  return {};
}

Result<std::string> sha256_file(const path& p) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(SetupError::filesUnavailable);
  Sha256Stream hash;
  std::vector<char> buffer(kBlock);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(SetupError::filesUnavailable);
    if (n == 0) break;
    hash.update({buffer.data(), static_cast<std::size_t>(n)});
  }
  return hash.finish_hex();
}

Result<void> write_new_file(const path& p, std::string_view bytes, mode_t mode) {
  // O_NOFOLLOW refuses a link in the last place. fchmod is needed because open applies the mode
  // only on creation, and then reduced by the umask.
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0 || ::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), bytes) || !fd.close())
    return fail(SetupError::filesUnavailable);
  return {};
}

Result<void> copy_fd(int from, int to, mode_t mode) {
  std::vector<char> buffer(kBlock);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(SetupError::filesUnavailable);
    if (n == 0) break;
    if (!write_all(to, {buffer.data(), static_cast<std::size_t>(n)})) return fail(SetupError::filesUnavailable);
  }
  // The mode is set after the content is written; the caller passes the source's bits masked to
  // 0777.
  if (::fchmod(to, mode) != 0) return fail(SetupError::filesUnavailable);
  return {};
}

bool holds_non_regular(const path& p) {
  struct stat st {};
  // lstat sees a link as itself; a path that does not exist gives false.
  return ::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

Result<void> set_aside(const path& p) {
  const path parent = p.parent_path();
  if (parent.empty() || !p.has_filename()) return fail(SetupError::unsafePath);
  const std::string name = p.filename().string() + ".corrupt";
  for (unsigned attempt = 0; attempt < 65536; ++attempt) {
    // The plain "<name>.corrupt" is tried first, and random suffixes only after it is taken.
    const path aside = parent / (attempt == 0 ? name : name + "-" + random_suffix());
    // RENAME_NOREPLACE makes an existing name fail with EEXIST instead of overwriting an earlier
    // set-aside file.
    if (::renameat2(AT_FDCWD, p.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      (void)sync_dir(parent);
      return {};
    }
    // The entry vanished before the rename: nothing is left to move.
    if (errno == ENOENT) return {};
    if (errno != EEXIST) return fail(SetupError::filesUnavailable);
  }
  return fail(SetupError::filesUnavailable);
}

Result<path> create_unique(const path& dir, std::string_view prefix, bool folder, UniqueFd* fd) {
  for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
    path candidate = dir / (std::string(prefix) + random_suffix());
    if (folder) {
      // mkdir and O_EXCL both fail on any existing entry, including a dangling link, so an
      // existing name is never reused.
      if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    } else {
      UniqueFd f(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (f) {
        if (fd != nullptr) *fd = std::move(f);
        return candidate;
      }
    }
    if (errno != EEXIST) return fail(SetupError::filesUnavailable);
  }
  return fail(SetupError::filesUnavailable);
}

Result<void> replace_file_atomically(const path& source, const path& target) {
  // The default `own` makes the target's last name strict, so a link in its place is refused
  // before anything is created.
  if (auto safe = check_path_safe(target); !safe) return safe;
  const path parent = target.parent_path();
  if (parent.empty() || parent == target || !target.has_filename()) return fail(SetupError::unsafePath);
  std::error_code ec;
  // Missing parents are created only after the safety walk, which skips names that do not exist
  // yet.
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(SetupError::filesUnavailable);

  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // The source is checked through its open descriptor, so the bytes copied come from what was
  // checked.
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(SetupError::filesUnavailable);

  UniqueFd out;
  auto temp = create_unique(parent, ".tmp", false, &out);
  if (!temp) return fail(temp.error());
  // Each step runs only if the previous one succeeded: copy, file flush, close, then the rename
  // that replaces the target in one step within its folder.
  const bool placed = copy_fd(in.get(), out.get(), st.st_mode & 0777).has_value() && ::fsync(out.get()) == 0 &&
                      out.close() && !KVR_FAILPOINT("replace:rename") &&
                      ::rename(temp->c_str(), target.c_str()) == 0;
  if (!placed) {
    ::unlink(temp->c_str());
    return fail(SetupError::filesUnavailable);
  }
  // The new content is in place; the folder flush makes the rename durable.
  return sync_dir(parent);
}

namespace {

struct Components {
  bool absolute = false;
  std::vector<std::string_view> names;
};

Components split(const std::string& text) {
  Components out;
  // A leading "." is kept only for a relative path, so "./a" and "a" differ, while "a/./b" equals
  // "a/b". ".." is kept, so "a/../b" differs from "b".
  out.absolute = !text.empty() && text.front() == '/';
  std::string_view rest(text);
  bool first = true;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (name.empty()) continue;
    if (name == "." && !(first && !out.absolute)) continue;
    out.names.push_back(name);
    first = false;
  }
  return out;
}

}  // namespace

bool paths_equal(const path& a, const path& b) {
  // Identical text needs no splitting.
  if (a.native() == b.native()) return true;
  const Components x = split(a.native());
  const Components y = split(b.native());
  return x.absolute == y.absolute && x.names == y.names;
}

namespace {

// Removes everything in the open folder `dir` (`shown` names it for the
// failpoint observer), then, when `last` is not empty, the entry of that
// name. Every step works relative to the open folder and never follows a
// link: a sub-folder is opened with O_NOFOLLOW, so one swapped for a link
// between its check and its opening is removed as a link, never entered.
Result<void> empty_folder(int dir, const path& shown, std::string_view last) {
  std::vector<std::string> names;
  {
    // A duplicate descriptor is listed, so closedir does not close the caller's `dir`.
    const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return fail(SetupError::filesUnavailable);
    DIR* d = ::fdopendir(listing);
    if (d == nullptr) {
      ::close(listing);
      return fail(SetupError::filesUnavailable);
    }
    // errno is cleared before each readdir, because a null result means either the end of the
    // listing or an error.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    const int read_error = errno;
    ::closedir(d);
    if (read_error != 0) return fail(SetupError::filesUnavailable);
  }
  bool has_last = false;
  for (const std::string& name : names) {
    // Entries named `last` are held back until everything else is gone.
    if (!last.empty() && name == last) {
      has_last = true;
      continue;
    }
    struct stat st {};
    // An entry that vanished since the listing is skipped.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(SetupError::filesUnavailable);
    }
    if (S_ISDIR(st.st_mode)) {
      KVR_OBSERVE("remove-tree:open", (shown / name).native());
      UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) {
        // Recursion goes as deep as the tree. The sub-folder is closed before its entry is
        // removed.
        if (auto r = empty_folder(sub.get(), shown / name, {}); !r) return r;
        sub.reset();
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
          return fail(SetupError::filesUnavailable);
        continue;
      }
      if (errno == ENOENT) continue;
      // No longer a folder (ELOOP: now a link): removed as the entry it is.
      if (errno != ELOOP && errno != ENOTDIR) return fail(SetupError::filesUnavailable);
    }
    // Files, links, and folders that turned into links between the check and the opening are all
    // unlinked here.
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return fail(SetupError::filesUnavailable);
  }
  if (has_last && ::unlinkat(dir, std::string(last).c_str(), 0) != 0 && errno != ENOENT)
    return fail(SetupError::filesUnavailable);
  return {};
}

}  // namespace

Result<void> remove_tree(const path& dir, std::string_view last) {
  KVR_OBSERVE("remove-tree:open", dir.native());
  // O_NOFOLLOW makes a link in the folder's place fail with ELOOP rather than be entered.
  UniqueFd top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) {
    // A missing folder is already removed.
    if (errno == ENOENT) return {};
    if (errno != ELOOP && errno != ENOTDIR) return fail(SetupError::filesUnavailable);
    // A link or a file in the folder's place: the entry goes, never what a
    // link points at.
    if (::unlink(dir.c_str()) != 0 && errno != ENOENT) return fail(SetupError::filesUnavailable);
    return {};
  }
  if (auto r = empty_folder(top.get(), dir, last); !r) return r;
  // The descriptor is closed before the folder itself is removed.
  top.reset();
  // rmdir never follows a link in the last place: a folder swapped for one
  // after it was opened is refused here, and the run reports the failure.
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) return fail(SetupError::filesUnavailable);
  return {};
}

}  // namespace twk::setup
