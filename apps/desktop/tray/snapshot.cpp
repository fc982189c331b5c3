/*
 * Turns a tray menu snapshot, given as UTF-8 JSON text, into a Snapshot and checks it against the
 * tray's rules. parse_tray_snapshot first caps the byte size. It then parses the text and decodes
 * it through the decode_* helpers, each of which returns the first ParseError it meets. After that
 * it applies the semantic rules: version, language, texts, the fixed first and last items,
 * separators, per-item rules and the quick-action cap. Every failure is a Russian message, and the
 * first broken rule wins.
 */
#include "apps/desktop/tray/snapshot.h"

#include <array>
#include <limits>
#include <utility>

#include "base/json.h"
#include "base/text.h"

namespace twk::desktop::tray {
namespace {

using json::ParseError;
using json::RecordReader;
using json::Value;

// Every decoder yields either the value or the ParseError of the first problem, so callers can
// pass errors up unchanged.
template <class T>
using Decoded = expected<T, ParseError>;

Decoded<std::string> decode_string(const Value& v) {
  if (const std::string* s = v.get_string()) return *s;
  return unexpected(json::type_error(v, "a string"));
}

Decoded<bool> decode_bool(const Value& v) {
  if (auto b = v.get_bool()) return *b;
  return unexpected(json::type_error(v, "a boolean"));
}

// A non-integer is a type error. An integer for which get_uint64 yields nothing, or one above
// 4294967295, is a value error; 4294967296, for example, fails here.
Decoded<std::uint32_t> decode_u32(const Value& v) {
  if (!v.is_integer()) return unexpected(json::type_error(v, "u32"));
  const auto value = v.get_uint64();
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return unexpected(json::value_error(v, "", "u32"));
  return static_cast<std::uint32_t>(*value);
}

// Names are matched exactly and case-sensitively by a linear scan of these five pairs.
constexpr std::array<std::pair<std::string_view, ItemKind>, 5> kKinds{{
    {"action", ItemKind::Action},
    {"check", ItemKind::Check},
    {"submenu", ItemKind::Submenu},
    {"danger", ItemKind::Danger},
    {"separator", ItemKind::Separator},
}};

// "Action" or "link" fails with the unknown-variant message, which lists all five accepted names.
Decoded<ItemKind> decode_kind(const Value& v) {
  const std::string* name = v.get_string();
  if (name == nullptr) return unexpected(json::type_error(v, "a string naming the item kind"));
  for (const auto& [text, kind] : kKinds)
    if (*name == text) return kind;
  return unexpected(ParseError{
      "unknown variant `" + *name + "`, expected one of `action`, `check`, `submenu`, `danger`, `separator`",
      v.begin()});
}

// Reads a required field with `decode`.
template <class Decode>
auto required(const RecordReader& record, std::string_view field, Decode decode) -> decltype(decode(Value())) {
  // A missing field's error is passed up as it is. Otherwise the value goes to `decode`, whose own
  // result type this template returns.
  auto v = record.required(field);
  if (!v) return unexpected(v.error());
  return decode(v->get());
}

// Declared ahead because decoding is mutually recursive: decode_items calls decode_item, which
// calls decode_items for an item's "items".
Decoded<Item> decode_item(const Value& v);

// Stops at the first element that fails, so later elements are never decoded.
Decoded<std::vector<Item>> decode_items(const Value& v) {
  if (!v.is_array()) return unexpected(json::type_error(v, "a sequence"));
  std::vector<Item> items;
  items.reserve(v.items().size());
  for (const Value& element : v.items()) {
    auto item = decode_item(element);
    if (!item) return unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

Decoded<Item> decode_item(const Value& v) {
  // check() applies the reader's shape rules for these six field names before any field is read.
  const RecordReader record(v, {"id", "kind", "label", "enabled", "checked", "items"}, "struct Item");
  if (auto shape = record.check(); !shape) return unexpected(shape.error());
  Item item;
  // Omitted fields keep Item's defaults: empty id, enabled true, checked false, no children. An
  // empty id passes decoding, and check_tray_item later rejects it for every kind but Separator.
  if (const Value* id = record.optional("id")) {
    auto text = decode_string(*id);
    if (!text) return unexpected(text.error());
    item.id = std::move(*text);
  }
  auto kind = required(record, "kind", decode_kind);
  if (!kind) return unexpected(kind.error());
  item.kind = *kind;
  if (const Value* label = record.optional("label")) {
    auto text = decode_string(*label);
    if (!text) return unexpected(text.error());
    item.label = std::move(*text);
  }
  if (const Value* enabled = record.optional("enabled")) {
    auto flag = decode_bool(*enabled);
    if (!flag) return unexpected(flag.error());
    item.enabled = *flag;
  }
  if (const Value* checked = record.optional("checked")) {
    auto flag = decode_bool(*checked);
    if (!flag) return unexpected(flag.error());
    item.checked = *flag;
  }
  // Children are decoded for any kind; check_tray_item later rejects children on anything that is
  // not a submenu.
  if (const Value* items = record.optional("items")) {
    auto children = decode_items(*items);
    if (!children) return unexpected(children.error());
    item.items = std::move(*children);
  }
  return item;
}

// Both fields are required strings.
Decoded<Notice> decode_notice(const Value& v) {
  const RecordReader record(v, {"text", "hint"}, "struct Notice");
  if (auto shape = record.check(); !shape) return unexpected(shape.error());
  auto text = required(record, "text", decode_string);
  if (!text) return unexpected(text.error());
  auto hint = required(record, "hint", decode_string);
  if (!hint) return unexpected(hint.error());
  return Notice{std::move(*text), std::move(*hint)};
}

Decoded<Snapshot> decode_snapshot(const Value& v) {
  const RecordReader record(v,
                            {"version", "language", "product", "statusLine", "tooltip", "items", "confirmQuit",
                             "closeToTray", "notice"},
                            "struct Snapshot");
  if (auto shape = record.check(); !shape) return unexpected(shape.error());
  Snapshot s;
  auto version = required(record, "version", decode_u32);
  if (!version) return unexpected(version.error());
  s.version = *version;
  auto language = required(record, "language", decode_string);
  if (!language) return unexpected(language.error());
  s.language = std::move(*language);
  auto product = required(record, "product", decode_string);
  if (!product) return unexpected(product.error());
  s.product = std::move(*product);
  // Unlike the other fields, statusLine may be absent or null, and both leave status_line empty.
  // Any other non-string value is an error.
  if (const Value* status = record.optional("statusLine"); status && !status->is_null()) {
    auto text = decode_string(*status);
    if (!text) return unexpected(text.error());
    s.status_line = std::move(*text);
  }
  auto tooltip = required(record, "tooltip", decode_string);
  if (!tooltip) return unexpected(tooltip.error());
  s.tooltip = std::move(*tooltip);
  // An empty array is accepted here; parse_tray_snapshot rejects it later with its own message.
  auto items = required(record, "items", decode_items);
  if (!items) return unexpected(items.error());
  s.items = std::move(*items);
  auto confirm = required(record, "confirmQuit", decode_bool);
  if (!confirm) return unexpected(confirm.error());
  s.confirm_quit = *confirm;
  auto close = required(record, "closeToTray", decode_bool);
  if (!close) return unexpected(close.error());
  s.close_to_tray = *close;
  auto notice = required(record, "notice", decode_notice);
  if (!notice) return unexpected(notice.error());
  s.notice = std::move(*notice);
  return s;
}

// The scalar values of valid UTF-8 text, one at a time.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  // Requires i < text.size(). The sequence length comes from the lead byte, and a sequence cut
  // short by the end of the text is shortened. Example: "é" is C3 A9; (0xC3 & 0x1F) = 3, and (3 <<
  // 6) | 0x29 = 0xE9. The function advances i past the bytes it read.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (i + length > text.size()) length = text.size() - i;
  char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  i += length;
  return c;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_scalar(text, i);
    // Rejects C0 controls (0x00–0x1F, which include tab and newline), DEL 0x7F, and the C1 range
    // 0x80–0x9F.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// Items with these ids are not counted by count_quick_actions.
bool reserved_id(std::string_view id) {
  return id == kOpenId || id == kSettingsId || id == kCheckUpdatesId || id == kQuitId;
}

}  // namespace

expected<void, std::string> check_tray_text(std::string_view name, std::string_view text) {
  // Checks run in a fixed order: blank after trimming, then more than 160 scalars as scalar_count
  // counts them, then control characters. The first one that fails names `name` in its message.
  if (trim_unicode(text).empty()) return unexpected(fill_template("{}: пусто", {name}));
  if (scalar_count(text) > kMaxTextChars)
    return unexpected(fill_template("{}: длиннее {} знаков", {name, std::to_string(kMaxTextChars)}));
  if (has_control_character(text)) return unexpected(fill_template("{}: управляющие символы", {name}));
  return {};
}

expected<void, std::string> check_tray_item(const Item& item, bool in_submenu, std::set<std::string>& ids,
                                            std::size_t& count) {
  // Separators skip the id, count and label checks; their only rule is that they may not appear in
  // a submenu.
  if (item.kind == ItemKind::Separator) {
    if (in_submenu) return unexpected(std::string("разделитель в подменю"));
    return {};
  }
  // `count` is shared across top level and submenus and is only raised for non-separators, so the
  // 41st such item anywhere fails.
  if (++count > kMaxItems) return unexpected(fill_template("пунктов больше {}", {std::to_string(kMaxItems)}));
  // A failed insert means the id was already seen, so ids must be unique across the whole menu,
  // submenus included.
  if (item.id.empty() || !ids.insert(item.id).second)
    return unexpected(fill_template("id «{}» пустой или повторяется", {item.id}));
  if (auto label = check_tray_text(fill_template("подпись «{}»", {item.id}), item.label); !label) return label;
  if (item.kind != ItemKind::Submenu) {
    if (!item.items.empty()) return unexpected(fill_template("пункты у «{}», а это не подменю", {item.id}));
    return {};
  }
  // Only one level of nesting is allowed. A submenu needs at least one child, and its children are
  // checked with in_submenu set to true.
  if (in_submenu) return unexpected(fill_template("подменю «{}» внутри подменю", {item.id}));
  if (item.items.empty()) return unexpected(fill_template("подменю «{}» без пунктов", {item.id}));
  for (const Item& child : item.items)
    if (auto checked = check_tray_item(child, true, ids, count); !checked) return checked;
  return {};
}

// Only top-level items are counted. For example, open, separator, a, b, settings, quit gives 2.
std::size_t count_quick_actions(const std::vector<Item>& items) {
  std::size_t count = 0;
  for (const Item& item : items)
    if (item.kind != ItemKind::Separator && !reserved_id(item.id)) ++count;
  return count;
}

expected<Snapshot, std::string> parse_tray_snapshot(std::string_view text) {
  // The size is checked in bytes before parsing: 65536 passes and 65537 fails.
  if (text.size() > kMaxSnapshotBytes)
    return unexpected(fill_template("снимок меню больше {} байт", {std::to_string(kMaxSnapshotBytes)}));
  auto document = json::parse(text, {.duplicates = json::Duplicates::KeepAll});
  if (!document) return unexpected("не снимок меню: " + document.error().text());
  auto decoded = decode_snapshot(*document);
  if (!decoded) return unexpected("не снимок меню: " + decoded.error().text());
  Snapshot& s = *decoded;
  // Runs only after decoding succeeds, so a type error is reported ahead of a wrong version.
  if (s.version != 1) return unexpected(fill_template("версия снимка {}, а нужна {}", {std::to_string(s.version), "1"}));
  if (s.language != "ru" && s.language != "en")
    return unexpected(fill_template("язык {} — не ru и не en", {s.language}));
  if (auto r = check_tray_text("название продукта", s.product); !r) return unexpected(r.error());
  if (auto r = check_tray_text("подсказка значка", s.tooltip); !r) return unexpected(r.error());
  if (s.status_line)
    if (auto r = check_tray_text("строка состояния", *s.status_line); !r) return unexpected(r.error());
  if (s.items.empty()) return unexpected(std::string("в меню нет пунктов"));
  // A one-item menu always fails here, because its single item would have to be both an Action
  // "open" and a Danger "quit".
  const Item& first = s.items.front();
  if (first.kind != ItemKind::Action || first.id != kOpenId)
    return unexpected(fill_template("первым должен быть «{}»", {kOpenId}));
  const Item& last = s.items.back();
  if (last.kind != ItemKind::Danger || last.id != kQuitId)
    return unexpected(fill_template("последним должен быть «{}»", {kQuitId}));
  // Separators cannot be first or last because of the checks above, so adjacent pairs are the only
  // remaining separator rule at top level.
  for (std::size_t i = 1; i < s.items.size(); ++i)
    if (s.items[i - 1].kind == ItemKind::Separator && s.items[i].kind == ItemKind::Separator)
      return unexpected(std::string("два разделителя подряд"));
  // The id set and the item count start empty for each snapshot and are shared by every
  // check_tray_item call below.
  std::set<std::string> ids;
  std::size_t count = 0;
  for (const Item& item : s.items)
    if (auto r = check_tray_item(item, false, ids, count); !r) return unexpected(r.error());
  // The cap is checked only after every item has passed its own checks.
  if (const std::size_t quick = count_quick_actions(s.items); quick > kMaxQuickActions)
    return unexpected(fill_template("быстрых действий {}, а можно не больше {}",
                                    {std::to_string(quick), std::to_string(kMaxQuickActions)}));
  return std::move(*decoded);
}

}  // namespace twk::desktop::tray
