/*
 * Turns JSON into the history model and back, and checks the stored rules. Loading a file goes
 * load_history_file → parse_document → document_from_json, which reads each notice and repeat
 * record, → validate_document. That path rejects unknown keys, wrong types and broken limits, and
 * reports every such failure as InvalidHistory. The writers go the other way: notice_to_json is
 * the one notice encoder, used by both the Value builders and the compact string writers. The enum
 * text tables serve both directions, so their order must follow the enum declarations.
 */
#include "kvr/notifications/notice.h"

#include <cmath>
#include <set>

#include "base/files.h"
#include "base/text.h"

namespace kvr::notifications {
namespace {

using twk::json::Type;
using twk::json::Value;

// Upper bounds enforced only by validate_document; the byte limits below compare
// std::string::size(), so they count UTF-8 bytes, not characters.
constexpr std::uint64_t kMaxRepeatCount = 9'007'199'254'740'991ULL;
constexpr std::uint64_t kMaxLastAt = 8'640'000'000'000'000ULL;
constexpr std::size_t kMaxIdBytes = 256;
constexpr std::size_t kMaxTitleBytes = 4096;
constexpr std::size_t kMaxBodyBytes = 16384;
constexpr double kMaxDuration = 2147483647.0;

using Fail = unexpected<std::string>;

// Every member of `object` must be one of `keys`.
expected<void, std::string> only_keys(const Value& object, std::initializer_list<std::string_view> keys,
                                      std::string_view what) {
  // Linear scan per member; the first unknown key fails with its name and `what`. An empty object
  // passes.
  for (const auto& [key, value] : object.members()) {
    bool known = false;
    for (auto k : keys) known = known || k == key;
    if (!known) return Fail("unknown field `" + key + "` in " + std::string(what));
  }
  return {};
}

// A member that may be missing or null.
const Value* present(const Value& object, std::string_view key) {
  // Missing and null both give nullptr, so an optional field may be left out or written as null.
  const Value* v = object.find(key);
  return v && !v->is_null() ? v : nullptr;
}

// Only checks that the key exists: a null here passes and then fails in the typed reader, e.g.
// "`id`: expected a string".
expected<const Value*, std::string> required(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (!v) return Fail("missing field `" + std::string(key) + "`");
  return v;
}

// Only a value the parser typed as Uint is taken, so a negative or fractional number fails; so
// does one above `max`.
expected<std::uint64_t, std::string> unsigned_of(const Value& v, std::string_view key, std::uint64_t max) {
  auto n = v.type() == Type::Uint ? v.get_uint64() : std::nullopt;
  if (!n || *n > max) return Fail("`" + std::string(key) + "`: expected an unsigned integer");
  return *n;
}

expected<std::string, std::string> text_of(const Value& v, std::string_view key) {
  if (!v.is_string()) return Fail("`" + std::string(key) + "`: expected a string");
  return v.as_string();
}

expected<bool, std::string> bool_of(const Value& v, std::string_view key) {
  if (!v.is_bool()) return Fail("`" + std::string(key) + "`: expected a boolean");
  return v.as_bool();
}

// Any number is taken here; finiteness and ranges are checked later by in_range in
// validate_document.
expected<double, std::string> number_of(const Value& v, std::string_view key) {
  auto d = v.get_double();
  if (!d) return Fail("`" + std::string(key) + "`: expected a number");
  return *d;
}

// The matching table index is cast to E, so each table must list its texts in the enum's
// declaration order. Example: "error" is index 3 in kKinds, giving NoticeKind::Error. The match is
// exact and case-sensitive.
template <class E, std::size_t N>
expected<E, std::string> enum_of(const Value& v, std::string_view key, const std::string_view (&texts)[N]) {
  if (v.is_string())
    for (std::size_t i = 0; i < N; ++i)
      if (v.as_string() == texts[i]) return static_cast<E>(i);
  return Fail("`" + std::string(key) + "`: unknown variant");
}

constexpr std::string_view kKinds[] = {"info", "success", "warning", "error", "operation"};
constexpr std::string_view kStatuses[] = {"running", "completed", "failed", "cancelled", "interrupted"};
constexpr std::string_view kChannels[] = {"in-app", "external", "none"};

// Returns Fail from the enclosing function, so it is usable only where that function returns
// expected<…, std::string>.
#define TRY_SET(target, expr)          \
  do {                                 \
    auto r_ = (expr);                  \
    if (!r_) return Fail(r_.error());  \
    target = std::move(*r_);           \
  } while (0)

expected<Repeat, std::string> repeat_from_json(const Value& v) {
  if (!v.is_object()) return Fail("`repeat`: expected an object");
  if (auto ok = only_keys(v, {"count", "lastAt"}, "repeat"); !ok) return Fail(ok.error());
  Repeat r;
  const Value* field = nullptr;
  TRY_SET(field, required(v, "count"));
  // Both fields take any uint64 here; count ≥ 1 and the upper bounds are enforced by
  // validate_document.
  TRY_SET(r.count, unsigned_of(*field, "count", UINT64_MAX));
  TRY_SET(field, required(v, "lastAt"));
  TRY_SET(r.last_at, unsigned_of(*field, "lastAt", UINT64_MAX));
  return r;
}

expected<Notice, std::string> notice_from_json(const Value& v) {
  if (!v.is_object()) return Fail("notice: expected an object");
  if (auto ok = only_keys(v,
                          {"repeat", "id", "title", "body", "kind", "status", "channel", "progress", "duration",
                           "cancellable", "actionable", "read"},
                          "notice");
      !ok)
    return Fail(ok.error());
  Notice n;
  const Value* field = nullptr;
  // Fields are read in this order, so the error names the first bad field in this sequence, not in
  // the input's order.
  if (const Value* r = present(v, "repeat")) TRY_SET(n.repeat, repeat_from_json(*r));
  TRY_SET(field, required(v, "id"));
  TRY_SET(n.id, text_of(*field, "id"));
  TRY_SET(field, required(v, "title"));
  TRY_SET(n.title, text_of(*field, "title"));
  if (const Value* b = present(v, "body")) TRY_SET(n.body, text_of(*b, "body"));
  TRY_SET(field, required(v, "kind"));
  TRY_SET(n.kind, (enum_of<NoticeKind>(*field, "kind", kKinds)));
  TRY_SET(field, required(v, "status"));
  TRY_SET(n.status, (enum_of<NoticeStatus>(*field, "status", kStatuses)));
  TRY_SET(field, required(v, "channel"));
  TRY_SET(n.channel, (enum_of<NoticeChannel>(*field, "channel", kChannels)));
  if (const Value* p = present(v, "progress")) TRY_SET(n.progress, number_of(*p, "progress"));
  if (const Value* d = present(v, "duration")) TRY_SET(n.duration, number_of(*d, "duration"));
  if (const Value* c = present(v, "cancellable")) TRY_SET(n.cancellable, bool_of(*c, "cancellable"));
  if (const Value* a = present(v, "actionable")) TRY_SET(n.actionable, bool_of(*a, "actionable"));
  TRY_SET(field, required(v, "read"));
  TRY_SET(n.read, bool_of(*field, "read"));
  return n;
}

// An absent value passes. NaN, infinities and negatives fail. Example with max 100: 100.0 passes,
// 100.5 fails.
bool in_range(const std::optional<double>& v, double max) { return !v || (std::isfinite(*v) && *v >= 0 && *v <= max); }

}  // namespace

// Indexes the same tables as enum_of; an enum value outside the table would read past its end.
std::string_view to_text(NoticeKind kind) { return kKinds[static_cast<int>(kind)]; }
std::string_view to_text(NoticeStatus status) { return kStatuses[static_cast<int>(status)]; }
std::string_view to_text(NoticeChannel channel) { return kChannels[static_cast<int>(channel)]; }

bool is_blank(std::string_view text) { return twk::trim_unicode(text).empty(); }

expected<Document, std::string> document_from_json(const Value& v) {
  if (!v.is_object()) return Fail("expected a history document object");
  if (auto ok = only_keys(v, {"version", "dnd", "history"}, "document"); !ok) return Fail(ok.error());
  Document d;
  const Value* field = nullptr;
  TRY_SET(field, required(v, "version"));
  std::uint64_t version = 0;
  // Bounded to UINT32_MAX so the cast below cannot truncate; that the version is exactly 1 is
  // checked only by validate_document.
  TRY_SET(version, unsigned_of(*field, "version", UINT32_MAX));
  d.version = static_cast<std::uint32_t>(version);
  TRY_SET(field, required(v, "dnd"));
  TRY_SET(d.dnd, bool_of(*field, "dnd"));
  TRY_SET(field, required(v, "history"));
  if (!field->is_array()) return Fail("`history`: expected an array");
  d.history.reserve(field->items().size());
  // One bad notice fails the whole document; nothing is partly returned.
  for (const Value& item : field->items()) {
    Notice n;
    TRY_SET(n, notice_from_json(item));
    d.history.push_back(std::move(n));
  }
  return d;
}

#undef TRY_SET

expected<Document, NotifyError> parse_document(std::string_view bytes) {
  // Duplicate keys are an error at any depth. Every parse or shape failure collapses to
  // InvalidHistory, dropping the message.
  auto value = twk::json::parse(bytes, {.duplicates = twk::json::Duplicates::Error});
  if (!value) return unexpected(NotifyError::InvalidHistory);
  auto document = document_from_json(*value);
  if (!document) return unexpected(NotifyError::InvalidHistory);
  return std::move(*document);
}

expected<void, NotifyError> validate_document(const Document& document) {
  const auto invalid = unexpected(NotifyError::InvalidHistory);
  if (document.version != 1) return invalid;
  if (document.history.size() > kMaxNotices) return invalid;
  // Views into the notices' ids, valid while `document` lives, which covers this call.
  std::set<std::string_view> ids;
  for (const Notice& n : document.history) {
    if (n.repeat) {
      // A repeat record is allowed only on non-operation kinds, and a count of 0 is rejected.
      if (n.kind == NoticeKind::Operation) return invalid;
      if (n.repeat->count < 1 || n.repeat->count > kMaxRepeatCount) return invalid;
      if (n.repeat->last_at > kMaxLastAt) return invalid;
    }
    // Blankness uses Unicode trimming; the length limit is in bytes.
    if (is_blank(n.id) || n.id.size() > kMaxIdBytes) return invalid;
    if (!ids.insert(n.id).second) return invalid;
    if (is_blank(n.title) || n.title.size() > kMaxTitleBytes) return invalid;
    if (n.body && n.body->size() > kMaxBodyBytes) return invalid;
    if (!in_range(n.progress, 100.0)) return invalid;
    if (!in_range(n.duration, kMaxDuration)) return invalid;
    // Non-operation notices carry no progress and a fixed status: Error must be Failed, every
    // other kind Completed. Example: a warning with status failed is invalid. Operations may have
    // any status.
    if (n.kind != NoticeKind::Operation) {
      if (n.progress) return invalid;
      NoticeStatus wanted = n.kind == NoticeKind::Error ? NoticeStatus::Failed : NoticeStatus::Completed;
      if (n.status != wanted) return invalid;
    }
  }
  return {};
}

expected<Document, NotifyError> load_history_file(const std::filesystem::path& path) {
  // Never waited on, never more than one byte past the limit.
  auto bytes = twk::read_file_bytes(path, kMaxHistoryBytes + 1);
  if (!bytes) {
    // Only a missing file counts as empty; any other read error is StorageUnavailable.
    if (bytes.error().not_found()) return Document{};
    // Unreadable, or a folder, FIFO, device or socket in its place.
    return unexpected(NotifyError::StorageUnavailable);
  }
  if (bytes->size() > kMaxHistoryBytes) return unexpected(NotifyError::InvalidHistory);
  auto document = parse_document(*bytes);
  if (!document) return unexpected(document.error());
  if (auto valid = validate_document(*document); !valid) return unexpected(valid.error());
  // Runs after validation. Only operations can be Running, and they accept any status, so the
  // rewritten document still obeys the rules.
  for (Notice& n : document->history) {
    if (n.status != NoticeStatus::Running) continue;
    n.status = NoticeStatus::Interrupted;
    n.read = false;
  }
  return std::move(*document);
}

Value notice_to_json(const Notice& n) {
  Value o = Value::object();
  // An absent repeat is left out entirely, unlike the other optionals, which are written as null.
  if (n.repeat) {
    Value r = Value::object();
    r.set("count", Value(n.repeat->count));
    r.set("lastAt", Value(n.repeat->last_at));
    o.set("repeat", std::move(r));
  }
  // Absent optionals become null, which present() reads back as absent, so notice_from_json
  // restores the same Notice.
  auto opt = [](const auto& v) { return v ? Value(*v) : Value(); };
  o.set("id", Value(n.id));
  o.set("title", Value(n.title));
  o.set("body", opt(n.body));
  o.set("kind", Value(to_text(n.kind)));
  o.set("status", Value(to_text(n.status)));
  o.set("channel", Value(to_text(n.channel)));
  o.set("progress", opt(n.progress));
  o.set("duration", opt(n.duration));
  o.set("cancellable", opt(n.cancellable));
  o.set("actionable", opt(n.actionable));
  o.set("read", Value(n.read));
  return o;
}

Value document_to_json(const Document& d) {
  twk::json::Array history;
  history.reserve(d.history.size());
  for (const Notice& n : d.history) history.push_back(notice_to_json(n));
  twk::json::Object o;
  o.emplace_back("version", Value(static_cast<std::uint64_t>(d.version)));
  o.emplace_back("dnd", Value(d.dnd));
  o.emplace_back("history", Value(std::move(history)));
  return Value(std::move(o));
}

Value load_result_to_json(const LoadResult& r) {
  twk::json::Object o;
  o.emplace_back("revision", Value(r.revision));
  o.emplace_back("document", document_to_json(r.document));
  return Value(std::move(o));
}

// Writes the notices comma-separated without brackets; the caller supplies the enclosing array.
void serialize_notices(std::string& out, const std::vector<Notice>& notices) {
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (i) out += ',';
    out += twk::json::write_compact(notice_to_json(notices[i]));
  }
}

// Same keys and order as document_to_json, built by concatenation, with each notice written
// compactly through notice_to_json.
std::string serialize_document(const Document& d) {
  std::string out = "{\"version\":" + std::to_string(d.version) + ",\"dnd\":" + (d.dnd ? "true" : "false") +
                    ",\"history\":[";
  serialize_notices(out, d.history);
  out += "]}";
  return out;
}

std::string serialize_load_result(const LoadResult& r) {
  // Wraps the document's compact form with its revision, matching load_result_to_json's keys.
  return "{\"revision\":" + std::to_string(r.revision) + ",\"document\":" + serialize_document(r.document) + "}";
}

}  // namespace kvr::notifications
