/*
 * Keeps a small key/value registry as folders on disk: each key is a folder under the store's
 * root, nested by "/" in its name, and its values sit together in one ":values" file as a JSON
 * array of name, kind and hex-encoded bytes. Reads parse the whole file, and set_value rewrites it
 * whole through an atomic write, so a reader sees the old set or the new one. A key must exist
 * (create_key) before set_value can add to it. The reg_* helpers turn text and numbers into the
 * UTF-16LE and little-endian byte forms the values carry, and turn text values back.
 */
#include "setup/engine/linux/registry_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "platform/user_folders.h"
#include "setup/engine/paths.h"

namespace twk::setup {
namespace {

constexpr std::string_view kValuesFile = ":values";  // ":" never occurs in a key name
// A key's values are a few short texts; a larger file is not this store's.
constexpr std::size_t kValuesLimit = 1u << 20;

std::string to_hex(std::string_view bytes) { return hex_lower(bytes); }

// Accepts only lowercase digits, as to_hex writes them; an odd length or any other character gives
// none, e.g. "4a" gives hi 4, lo 10, byte 4*16+10 = 0x4A.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Names are made valid UTF-8 so they fit a JSON string; a name that was not valid UTF-8 is stored
// changed.
std::string encode(const std::vector<RegistryValue>& values) {
  json::Value list = json::Value::array();
  for (const auto& v : values) {
    json::Value e = json::Value::object();
    e.set("name", repair_utf8(v.name));
    e.set("kind", static_cast<unsigned>(v.kind));
    e.set("data", to_hex(v.bytes));
    list.push(std::move(e));
  }
  return json::write_compact(list);
}

// One malformed entry fails the whole record with invalidData, which the registration snapshot
// treats as a damaged record to set aside.
expected<std::vector<RegistryValue>, RegError> decode(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_array()) return unexpected(RegError::invalidData);
  std::vector<RegistryValue> out;
  for (const json::Value& e : doc->items()) {
    if (!e.is_object()) return unexpected(RegError::invalidData);
    const json::Value* name = e.find("name");
    const json::Value* kind = e.find("kind");
    const json::Value* data = e.find("data");
    if (!name || !name->is_string() || !kind || !kind->get_uint64() || *kind->get_uint64() > 0xFFFFFFFFull || !data ||
        !data->is_string())
      return unexpected(RegError::invalidData);
    auto bytes = from_hex(data->as_string());
    if (!bytes) return unexpected(RegError::invalidData);
    out.push_back({name->as_string(), static_cast<std::uint32_t>(*kind->get_uint64()), std::move(*bytes)});
  }
  return out;
}

// lstat, not stat: a link to a folder is not taken for a key.
bool is_dir(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes little-endian code units, with a surrogate pair above the BMP: U+1F600 less 0x10000 is
// 0xF600, giving 0xD83D and 0xDE00, bytes 3D D8 00 DE.
void append_utf16(std::string& out, char32_t c) {
  auto unit = [&](std::uint16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  if (c >= 0x10000) {
    c -= 0x10000;
    unit(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
    unit(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    unit(static_cast<std::uint16_t>(c));
  }
}

// Encodes one code point as one to four UTF-8 bytes by its range; reg_text passes it either a
// decoded unit, a joined surrogate pair or U+FFFD.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// None when the roaming data folder cannot be found; no folder is made here.
std::optional<RegistryStore> RegistryStore::for_current_user() {
  auto roaming = platform::roaming_data_home();
  if (!roaming) return std::nullopt;
  return RegistryStore(*roaming / "kvr-registry");
}

// Each "/"-separated part must pass the relative-path check on its own, so no part can climb out
// of the root; the joined path is then checked again, and any refusal is reported as accessDenied.
expected<std::filesystem::path, RegError> RegistryStore::key_dir(std::string_view key) const {
  std::filesystem::path dir = root_;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view name = key.substr(start, slash == std::string_view::npos ? key.npos : slash - start);
    if (!check_relative_path(name)) return unexpected(RegError::accessDenied);
    dir /= std::string(name);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!check_path_safe(dir)) return unexpected(RegError::accessDenied);
  return dir;
}

// A key folder without a values file is a key with no values (empty list), while a missing folder
// is notFound; only read errors count as io.
expected<std::vector<RegistryValue>, RegError> RegistryStore::values(std::string_view key) const {
  auto dir = key_dir(key);
  if (!dir) return unexpected(dir.error());
  if (!is_dir(*dir)) return unexpected(RegError::notFound);
  auto text = read_file_bounded(*dir / std::string(kValuesFile), kValuesLimit);
  if (!text) {
    if (text.error().not_found()) return std::vector<RegistryValue>{};
    // Not text, or not a regular file (a FIFO, a folder): a record this store
    // cannot read, set aside like a damaged one.
    return unexpected(text.error().kind == FileError::Kind::Io ? RegError::io : RegError::invalidData);
  }
  return decode(*text);
}

// Only real folders count as subkeys; the values file and links are skipped, and none means the
// key is a leaf.
expected<std::optional<std::string>, RegError> RegistryStore::first_subkey(std::string_view key) const {
  auto dir = key_dir(key);
  if (!dir) return unexpected(dir.error());
  DIR* d = ::opendir(dir->c_str());
  if (d == nullptr) return unexpected(errno == ENOENT ? RegError::notFound : RegError::io);
  std::optional<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == ".." || !is_dir(*dir / std::string(name))) continue;
    found = std::string(name);
    break;
  }
  ::closedir(d);
  return found;
}

// Creating a key that already exists succeeds; syncing its parent makes the new folder entry
// durable.
expected<void, RegError> RegistryStore::create_key(std::string_view key) const {
  auto dir = key_dir(key);
  if (!dir) return unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec || !is_dir(*dir)) return unexpected(RegError::io);
  (void)sync_dir(dir->parent_path());
  return {};
}

// A name matching case-insensitively is replaced whole, taking the new spelling, so setting
// "displayname" over "DisplayName" leaves one entry named "displayname"; otherwise the value is
// appended.
expected<void, RegError> RegistryStore::set_value(std::string_view key, const RegistryValue& value) const {
  auto current = values(key);
  if (!current) return unexpected(current.error());
  bool replaced = false;
  for (auto& v : *current) {
    if (iequals_ascii(v.name, value.name)) {
      v = value;
      replaced = true;
      break;
    }
  }
  if (!replaced) current->push_back(value);
  auto dir = key_dir(key);
  if (!dir) return unexpected(dir.error());
  if (!write_file_atomically(*dir / std::string(kValuesFile), encode(*current))) return unexpected(RegError::io);
  return {};
}

expected<void, RegError> RegistryStore::delete_key(std::string_view key) const {
  auto dir = key_dir(key);
  if (!dir) return unexpected(dir.error());
  if (!is_dir(*dir)) return unexpected(RegError::notFound);
  auto sub = first_subkey(key);
  if (!sub) return unexpected(sub.error());
  if (*sub) return unexpected(RegError::accessDenied);
  // The values file goes first, so a deletion cut short leaves an empty key
  // at worst; leftover temporary files of interrupted writes go with it.
  if (::unlink((*dir / std::string(kValuesFile)).c_str()) != 0 && errno != ENOENT) return unexpected(RegError::io);
  if (!remove_tree(*dir)) return unexpected(RegError::io);
  // Parent keys the deletion left empty go too, up to the store's own
  // folder: nothing of the store outlives its last key.
  std::filesystem::path parent = dir->parent_path();
  // Climbs from the deleted key's parent up to and including root_ itself, removing each folder
  // rmdir finds empty; for "Uninstall/X" that is root/Uninstall, then root, and the first
  // non-empty folder stops it.
  for (; parent != root_.parent_path() && parent.native().starts_with(root_.native()); parent = parent.parent_path()) {
    if (::rmdir(parent.c_str()) != 0) break;  // not empty (or not ours to remove)
  }
  (void)sync_dir(parent);
  return {};
}

expected<void, RegError> RegistryStore::set_aside_values(std::string_view key) const {
  auto dir = key_dir(key);
  if (!dir) return unexpected(dir.error());
  // The set-aside file lies beside the key folder, as "<key name>:values.corrupt" in the parent,
  // so removing the then-empty key folder leaves it in place and the colon keeps it apart from any
  // key folder.
  const std::filesystem::path aside = dir->parent_path() / (dir->filename().string() + std::string(kValuesFile) + ".corrupt");
  if (::rename((*dir / std::string(kValuesFile)).c_str(), aside.c_str()) != 0 && errno != ENOENT)
    return unexpected(RegError::io);
  // A key left without values or subkeys is no key.
  (void)::rmdir(dir->c_str());
  (void)sync_dir(dir->parent_path());
  return {};
}

// Produces the UTF-16LE form of the text plus a two-byte terminator, e.g. "A" gives 41 00 00 00
// and "é" (C3 A9) gives E9 00 00 00.
std::string reg_sz_bytes(std::string_view text) {
  const std::string valid = repair_utf8(text);
  std::string out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    // The lead byte alone tells how many continuation bytes follow; repair_utf8 above ensures they
    // are present.
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    append_utf16(out, c);
  }
  out.append(2, '\0');
  return out;
}

// Reads kinds 1, 2 and 7 as UTF-16LE; other kinds give none, and an odd last byte is ignored.
std::optional<std::string> reg_text(const RegistryValue& value) {
  if (value.kind != 1 && value.kind != 2 && value.kind != 7) return std::nullopt;
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i + 1 < value.bytes.size(); i += 2)
    units.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(value.bytes[i]) |
                                               (static_cast<unsigned char>(value.bytes[i + 1]) << 8)));
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::string out;
  // Trailing zero units are dropped first, so a terminator never appears; in kind 7 the inner
  // zeros separating strings become newlines, e.g. "a\0b\0\0" reads "a\nb", and a lone surrogate
  // becomes U+FFFD.
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    } else if (c == 0 && value.kind == 7) {
      c = '\n';
    }
    append_utf8(out, c);
  }
  return out;
}

// Little-endian: 1 gives 01 00 00 00.
std::string reg_dword_bytes(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace twk::setup
