/*
 * Turns the engine's install marker and transaction journal into compact JSON and back, and reads
 * record files from the install folder. Writers build a Value key by key in record order; only the
 * journal's registration is deep-copied with every object's keys sorted, so one snapshot always
 * yields one text. Readers parse with duplicate members kept and let a RecordReader check the
 * record. They then pull each field through `field` and a converter, returning the first failure.
 * read_record_file bounds every read; load_install_marker adds path and content checks on top of
 * it, while is_installed_here and marker_says_installed turn any failure into false.
 */
#include "setup/engine/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"
#include "base/text.h"

namespace twk::setup {
namespace {

using json::ParseError;
using json::RecordReader;
using json::Value;

json::ParseOptions keep_all() {
  json::ParseOptions options;
  options.duplicates = json::Duplicates::KeepAll;
  return options;
}

// Arrays keep their order. Each object's members are sorted by key, with a stable sort so repeated
// keys keep their relative order, and other values are returned as they are. A registration entry
// written as {"name":…,"kind":…,"bytes":…} comes out as bytes, kind, name.
Value sorted(const Value& v) {
  if (v.is_array()) {
    Value out = Value::array();
    for (const Value& item : v.items()) out.push(sorted(item));
    return out;
  }
  if (v.is_object()) {
    json::Object members;
    for (const auto& [k, item] : v.members()) members.emplace_back(k, sorted(item));
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return Value(std::move(members));
  }
  return v;
}

expected<std::string, ParseError> text_of(const Value& v) {
  if (const std::string* s = v.get_string()) return *s;
  return unexpected(json::type_error(v, "a string"));
}

// required() fails for an absent member; a present one goes through the converter, whose error is
// returned unchanged.
template <class T>
expected<T, ParseError> field(const RecordReader& r, std::string_view name,
                              expected<T, ParseError> (*convert)(const Value&)) {
  auto v = r.required(name);
  if (!v) return unexpected(v.error());
  return convert(v->get());
}

expected<bool, ParseError> bool_of(const Value& v) {
  if (auto b = v.get_bool()) return *b;
  return unexpected(json::type_error(v, "a boolean"));
}

// Anything but a Uint is a type error, and a Uint above 0xFFFFFFFF, such as 4294967296, is a value
// error.
expected<std::uint32_t, ParseError> u32_of(const Value& v) {
  if (v.type() != json::Type::Uint) return unexpected(json::type_error(v, "u32"));
  if (*v.get_uint64() > 0xFFFFFFFFull) return unexpected(json::value_error(v, "", "u32"));
  return static_cast<std::uint32_t>(*v.get_uint64());
}

expected<std::vector<std::string>, ParseError> texts_of(const Value& v) {
  if (!v.is_array()) return unexpected(json::type_error(v, "a sequence"));
  std::vector<std::string> out;
  for (const Value& item : v.items()) {
    auto t = text_of(item);
    if (!t) return unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// Accepts any value, null included, so a journal keeps whatever registration snapshot was written,
// with no check of its shape.
expected<Value, ParseError> any_of(const Value& v) { return v; }

// One bad backup fails the whole list with that entry's error.
expected<std::vector<Backup>, ParseError> backups_of(const Value& v) {
  if (!v.is_array()) return unexpected(json::type_error(v, "a sequence"));
  std::vector<Backup> out;
  for (const Value& item : v.items()) {
    auto b = read_backup(item);
    if (!b) return unexpected(b.error());
    out.push_back(std::move(*b));
  }
  return out;
}

}  // namespace

std::string write_marker_json(const Marker& m) {
  Value files = Value::array();
  for (const auto& f : m.files) files.push(f);
  Value v = Value::object();
  v.set("product", m.product);
  v.set("version", m.version);
  v.set("revision", static_cast<unsigned>(m.revision));
  v.set("installed", m.installed);
  v.set("files", std::move(files));
  // Written even when empty: only a marker without the key leaves it open
  // which slots hold an entry of the program's.
  if (m.shortcuts) {
    Value shortcuts = Value::array();
    for (const auto& slot : *m.shortcuts) shortcuts.push(slot);
    v.set("shortcuts", std::move(shortcuts));
  }
  return json::write_compact(v);
}

std::string write_journal_json(const Journal& j) {
  Value backups = Value::array();
  for (const auto& b : j.backups) {
    Value e = Value::object();
    e.set("slot", b.slot);
    // A missing hash is written as null, which read_backup reads back as no hash.
    e.set("hash", b.hash ? Value(*b.hash) : Value(nullptr));
    backups.push(std::move(e));
  }
  Value v = Value::object();
  v.set("product", j.product);
  v.set("committed", j.committed);
  v.set("backups", std::move(backups));
  // Only the registration is sorted; the journal's own keys stay in record order.
  v.set("registration", sorted(j.registration));
  return json::write_compact(v);
}

expected<Marker, ParseError> read_marker(std::string_view bytes) {
  auto doc = json::parse(bytes, keep_all());
  if (!doc) return unexpected(doc.error());
  const RecordReader r(*doc, {"product", "version", "revision", "installed", "files", "shortcuts"},
                       "struct Marker");
  // The record check runs before any field is converted. The fields are then read in record order,
  // and the first failure ends the read.
  if (auto ok = r.check(); !ok) return unexpected(ok.error());
  Marker m;
  auto product = field<std::string>(r, "product", text_of);
  if (!product) return unexpected(product.error());
  auto version = field<std::string>(r, "version", text_of);
  if (!version) return unexpected(version.error());
  auto revision = field<std::uint32_t>(r, "revision", u32_of);
  if (!revision) return unexpected(revision.error());
  auto installed = field<bool>(r, "installed", bool_of);
  if (!installed) return unexpected(installed.error());
  auto files = field<std::vector<std::string>>(r, "files", texts_of);
  if (!files) return unexpected(files.error());
  m.product = std::move(*product);
  m.version = std::move(*version);
  m.revision = *revision;
  m.installed = *installed;
  m.files = std::move(*files);
  // Needed because a default Marker carries an empty list: without this, a marker lacking the key
  // would read as "no slot holds an entry" instead of "not said".
  m.shortcuts = std::nullopt;
  if (const Value* shortcuts = r.optional("shortcuts")) {
    auto slots = texts_of(*shortcuts);
    if (!slots) return unexpected(slots.error());
    m.shortcuts = std::move(*slots);
  }
  return m;
}

expected<Backup, ParseError> read_backup(const Value& v) {
  const RecordReader r(v, {"slot", "hash"}, "struct Backup");
  if (auto ok = r.check(); !ok) return unexpected(ok.error());
  auto slot = field<std::string>(r, "slot", text_of);
  if (!slot) return unexpected(slot.error());
  Backup b;
  b.slot = std::move(*slot);
  // An absent hash and a null one both mean no hash; any other non-string is reported as needing
  // "a string or null".
  if (const Value* hash = r.optional("hash"); hash != nullptr && !hash->is_null()) {
    auto text = text_of(*hash);
    if (!text) return unexpected(json::type_error(*hash, "a string or null"));
    b.hash = std::move(*text);
  }
  return b;
}

expected<Journal, ParseError> read_journal(std::string_view bytes) {
  auto doc = json::parse(bytes, keep_all());
  if (!doc) return unexpected(doc.error());
  const RecordReader r(*doc, {"product", "committed", "backups", "registration"}, "struct Journal");
  if (auto ok = r.check(); !ok) return unexpected(ok.error());
  auto product = field<std::string>(r, "product", text_of);
  if (!product) return unexpected(product.error());
  auto committed = field<bool>(r, "committed", bool_of);
  if (!committed) return unexpected(committed.error());
  auto backups = field<std::vector<Backup>>(r, "backups", backups_of);
  if (!backups) return unexpected(backups.error());
  auto registration = field<Value>(r, "registration", any_of);
  if (!registration) return unexpected(registration.error());
  return Journal{std::move(*product), *committed, std::move(*backups), std::move(*registration)};
}

bool is_transaction_path(std::string_view relative) {
  // substr with npos keeps the whole name when there is no "/". Only the first component counts,
  // and the prefix test covers the folder and its ".kvr-transaction-" siblings alike. So
  // ".KVR-Transaction/journal.json" is true, while "data/.kvr-transaction" is false.
  const std::string first = ascii_lower(relative.substr(0, relative.find('/')));
  return std::string_view(first).starts_with(kTransactionFolder);
}

expected<std::string, RecordReadError> read_record_file(const path& p, std::size_t limit) {
  // Never through a link in the record's place, never waiting on a FIFO or
  // a device: only a regular file is read.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  struct stat st {};
  // fstat on the opened descriptor judges the very file that will be read. A failed open, a failed
  // fstat and anything but a regular file are all reported as unreadable.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unexpected(RecordReadError::unreadable);
  std::string bytes;
  char buffer[65536];
  // The loop runs while at most limit bytes are held, and each append is cut to limit + 1 − size,
  // so no more than one byte past the limit is ever kept. With limit 10 and a first read of 64
  // KiB, 11 bytes are kept, the loop ends and the result is tooLarge. A read interrupted by EINTR
  // is retried.
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(RecordReadError::unreadable);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(n), limit + 1 - bytes.size())));
  }
  if (bytes.size() > limit) return unexpected(RecordReadError::tooLarge);
  return bytes;
}

Result<Marker> load_install_marker(const path& install_dir, std::string_view product_id) {
  const path marker = join_path(install_dir, kMarkerPath);
  // No marker is not an error: the result is a default Marker, whose file and shortcut lists are
  // empty.
  if (!path_exists(marker)) return Marker{};
  // The marker's path is checked against the install folder before it is opened.
  if (auto safe = check_path_safe(marker, install_dir); !safe) return fail(safe.error());
  auto bytes = read_record_file(marker, kMarkerLimit);
  if (!bytes && bytes.error() == RecordReadError::unreadable) return fail(SetupError::filesUnavailable);
  if (!bytes) return fail(SetupError::unsafePath);  // far larger than any marker this program writes
  auto m = read_marker(*bytes);
  // A text that does not parse, another product's marker and a revision other than 1 each give
  // unsafePath.
  if (!m || m->product != product_id || m->revision != 1) return fail(SetupError::unsafePath);
  for (const std::string& f : m->files) {
    // The first listed path that fails the relative-path rules returns that rule's own error.
    if (auto ok = check_relative_path(f); !ok) return fail(ok.error());
    // A damaged marker must never name the live journal or the backups.
    if (is_transaction_path(f)) return fail(SetupError::unsafePath);
  }
  return std::move(*m);
}

bool is_installed_here(std::string_view product_id, const path& install_dir) {
  // Unlike load_install_marker, no existence or path check comes first; a missing, unreadable or
  // oversized file is simply false.
  auto bytes = read_record_file(join_path(install_dir, kMarkerPath), kMarkerLimit);
  if (!bytes) return false;
  auto m = read_marker(*bytes);
  // installed is not looked at, so a removal receipt of this product also counts.
  return m && m->product == product_id && m->revision == 1;
}

bool marker_says_installed(std::string_view product_id, const path& install_dir) {
  auto bytes = read_record_file(join_path(install_dir, kMarkerPath), kMarkerLimit);
  if (!bytes) return false;
  auto m = read_marker(*bytes);
  // Only here does installed matter: a removal receipt gives false.
  return m && m->product == product_id && m->revision == 1 && m->installed;
}

}  // namespace twk::setup
