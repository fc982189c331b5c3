// The snapshot rules, one table: each case edits a valid document and names
// the outcome (empty: accepted).
#include "apps/desktop/tray/snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json.h"

namespace twk::desktop::tray {
namespace {

using json::Value;

// Builds a menu item with a non-blank default label, so only the label cases that pass their own
// label break the label rule.
Value item(std::string id, std::string kind, std::string label = "Пункт") {
  return Value(json::Object{{"id", id}, {"kind", kind}, {"label", label}});
}
// A separator carries no id, which lets several separators sit in one menu without the id check
// seeing them.
Value separator() { return Value(json::Object{{"kind", "separator"}}); }

// A menu as the main page sends it, with keys only the panel reads.
Value valid_menu() {
  // Six top-level items: open first as an action, quit last as danger, and two separators that are
  // never adjacent. Every case edits a fresh copy of this menu, so one edit breaks at most the
  // rule it targets.
  return Value(json::Object{
      {"version", 1},
      {"language", "ru"},
      {"product", "Tarnwick"},
      {"statusLine", "Серверов: 2"},
      {"tooltip", "Tarnwick"},
      {"items", Value(json::Array{item("open", "action", "Открыть"), separator(),
                                  item("settings", "action", "Настройки"), item("check-updates", "action", "Обновления"),
                                  separator(), item("quit", "danger", "Выйти")})},
      {"confirmQuit", true},
      {"closeToTray", true},
      {"notice", Value(json::Object{{"text", "Tarnwick в трее"}, {"hint", "Значок рядом с часами"}})},
      {"status", "ok"},
      {"backLabel", "Назад"},
  });
}

// Returns a reference into the menu, so edits through it change the menu in place. valid_menu
// always has "items", so find succeeds before any case replaces the list.
Value& items(Value& menu) { return *menu.find("items"); }
// Inserts before quit.
void insert_before_last(Value& menu, Value v) {
  auto& list = items(menu).items();
  // Inserting before the last element keeps quit last, so the "last must be quit" rule never fires
  // by accident. The base list has 6 entries, so end() - 1 is always valid.
  list.insert(list.end() - 1, std::move(v));
}
// Concatenates n copies of s; n of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// name labels failures through SCOPED_TRACE. error is the exact expected message for the
// snapshot's own rules, and only a prefix for decoder messages.
struct Case {
  const char* name;
  std::function<void(Value&)> edit;
  std::string error;  // empty: accepted
};

const Case kCases[] = {
    {"valid", [](Value&) {}, ""},
    {"extra keys anywhere", [](Value& m) { items(m).items()[0].set("icon", "home"); }, ""},
    {"version 2", [](Value& m) { m.set("version", 2); }, "версия снимка 2, а нужна 1"},
    {"version 1.0", [](Value& m) { m.set("version", 1.0); },
     "не снимок меню: invalid type: floating point `1.0`, expected u32"},
    {"version -1", [](Value& m) { m.set("version", -1); }, "не снимок меню: invalid value: integer `-1`, expected u32"},
    {"version above u32", [](Value& m) { m.set("version", 4294967296ULL); },
     "не снимок меню: invalid value: integer `4294967296`, expected u32"},
    {"language RU", [](Value& m) { m.set("language", "RU"); }, "язык RU — не ru и не en"},
    {"language en", [](Value& m) { m.set("language", "en"); }, ""},
    {"product blank", [](Value& m) { m.set("product", " \u3000 "); }, "название продукта: пусто"},
    {"tooltip 160 with an astral character", [](Value& m) { m.set("tooltip", "😀" + repeat("a", 159)); }, ""},
    {"tooltip 161 with an astral character", [](Value& m) { m.set("tooltip", "😀" + repeat("a", 160)); },
     "подсказка значка: длиннее 160 знаков"},
    {"leading spaces and too long", [](Value& m) { m.set("tooltip", "  " + repeat("a", 159)); },
     "подсказка значка: длиннее 160 знаков"},
    {"tab", [](Value& m) { m.set("tooltip", "a\tb"); }, "подсказка значка: управляющие символы"},
    {"line break", [](Value& m) { m.set("product", "a\nb"); }, "название продукта: управляющие символы"},
    {"C1 control", [](Value& m) { m.set("product", "a\u0085b"); }, "название продукта: управляющие символы"},
    {"statusLine null", [](Value& m) { m.set("statusLine", nullptr); }, ""},
    {"statusLine absent",
     [](Value& m) { std::erase_if(m.members(), [](const json::Member& x) { return x.first == "statusLine"; }); }, ""},
    {"statusLine empty", [](Value& m) { m.set("statusLine", ""); }, "строка состояния: пусто"},
    {"no items", [](Value& m) { items(m) = Value::array(); }, "в меню нет пунктов"},
    {"only open", [](Value& m) { items(m) = Value(json::Array{item("open", "action")}); },
     "последним должен быть «quit»"},
    {"only quit", [](Value& m) { items(m) = Value(json::Array{item("quit", "danger")}); },
     "первым должен быть «open»"},
    {"open not an action", [](Value& m) { items(m).items()[0].set("kind", "check"); }, "первым должен быть «open»"},
    {"quit not danger", [](Value& m) { items(m).items().back().set("kind", "action"); },
     "последним должен быть «quit»"},
    {"two separators", [](Value& m) { insert_before_last(m, separator()); }, "два разделителя подряд"},
    {"id-less separators share nothing", [](Value& m) { insert_before_last(m, item("x", "action")); }, ""},
    {"separator ids not checked",
     [](Value& m) {
       // Indexes 1 and 4 are the two separators of valid_menu. Giving both the id "open"
       // duplicates the first item's id, yet the case is accepted, because the uniqueness check
       // skips separators.
       items(m).items()[1].set("id", "open");
       items(m).items()[4].set("id", "open");
     },
     ""},
    {"id reused across levels",
     [](Value& m) {
       // "settings" already exists at the top level, so reusing it inside a submenu fails: ids
       // must be unique across all levels.
       Value sub = item("more", "submenu");
       sub.set("items", Value(json::Array{item("settings", "action")}));
       insert_before_last(m, sub);
     },
     "id «settings» пустой или повторяется"},
    {"empty id", [](Value& m) { insert_before_last(m, item("", "action")); }, "id «» пустой или повторяется"},
    {"blank label", [](Value& m) { insert_before_last(m, item("x", "action", "  ")); }, "подпись «x»: пусто"},
    {"missing label", [](Value& m) { insert_before_last(m, Value(json::Object{{"id", "x"}, {"kind", "action"}})); },
     "подпись «x»: пусто"},
    {"unknown kind", [](Value& m) { insert_before_last(m, item("x", "button")); },
     "не снимок меню: unknown variant `button`, expected one of `action`, `check`, `submenu`, `danger`, "
     "`separator`"},
    {"listed key twice", [](Value& m) { items(m).items()[0].members().push_back({"label", "again"}); },
     "не снимок меню: duplicate field `label`"},
    {"unlisted key twice",
     [](Value& m) {
       // "status" is not a snapshot field, so its duplicate is tolerated. A duplicated listed
       // field such as "label" is refused.
       m.members().push_back({"status", "x"});
     },
     ""},
    {"missing notice", [](Value& m) { std::erase_if(m.members(), [](auto& x) { return x.first == "notice"; }); },
     "не снимок меню: missing field `notice`"},
    {"enabled as text", [](Value& m) { items(m).items()[0].set("enabled", "yes"); },
     "не снимок меню: invalid type: string \"yes\", expected a boolean"},
    {"empty items on an action", [](Value& m) { items(m).items()[0].set("items", Value::array()); }, ""},
    {"items on an action",
     [](Value& m) { items(m).items()[2].set("items", Value(json::Array{item("y", "action")})); },
     "пункты у «settings», а это не подменю"},
    {"separator in a submenu",
     [](Value& m) {
       Value sub = item("more", "submenu");
       // The separator is the submenu's last entry; the error names the separator, not its
       // position.
       sub.set("items", Value(json::Array{item("a", "action"), separator()}));
       insert_before_last(m, sub);
     },
     "разделитель в подменю"},
    {"submenu in a submenu",
     [](Value& m) {
       Value inner = item("inner", "submenu");
       inner.set("items", Value(json::Array{item("a", "action")}));
       Value sub = item("more", "submenu");
       // The inner submenu has items of its own, so the only rule broken is the nesting depth.
       sub.set("items", Value(json::Array{inner}));
       insert_before_last(m, sub);
     },
     "подменю «inner» внутри подменю"},
    {"empty submenu", [](Value& m) { insert_before_last(m, item("more", "submenu")); }, "подменю «more» без пунктов"},
    {"checked on an action", [](Value& m) { items(m).items()[0].set("checked", true); }, ""},
    {"40 items",
     [](Value& m) {
       Value sub = item("more", "submenu");
       sub.set("items", Value::array());
       // Ids s0 through s34 are distinct from each other and from every top-level id, so only the
       // count is tested.
       for (int i = 0; i < 35; ++i) sub.find("items")->push(item("s" + std::to_string(i), "check"));
       insert_before_last(m, sub);  // open, settings, check-updates, quit, the submenu and 35 = 40
     },
     ""},
    {"the 41st item fails before its id",
     [](Value& m) {
       Value sub = item("more", "submenu");
       sub.set("items", Value::array());
       // Counting in order: open, settings, check-updates and more make 4, then s0 through s35
       // bring the total to 40. The 37th entry is therefore the 41st item, and it carries the
       // duplicate id "open". The expected error is the count, so the count is checked before that
       // item's id.
       for (int i = 0; i < 37; ++i) sub.find("items")->push(item(i == 36 ? "open" : "s" + std::to_string(i), "check"));
       insert_before_last(m, sub);
     },
     "пунктов больше 40"},
    {"five quick actions",
     [](Value& m) {
       // q4 is danger and the rest are checks. The base menu's own items have reserved ids (see
       // the last test), so only the inserted items can count as quick actions.
       for (int i = 0; i < 5; ++i) insert_before_last(m, item("q" + std::to_string(i), i == 4 ? "danger" : "check"));
     },
     ""},
    {"six quick actions",
     [](Value& m) {
       // Six plain actions with unreserved ids give a count of 6, one over the limit of 5.
       for (int i = 0; i < 6; ++i) insert_before_last(m, item("q" + std::to_string(i), "action"));
     },
     "быстрых действий 6, а можно не больше 5"},
};

TEST(TraySnapshot, Rules) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Value menu = valid_menu();
    c.edit(menu);
    // Sorted compact text is the same canonical form that tray_set_menu and the check tool feed to
    // the parser.
    auto parsed = parse_tray_snapshot(json::write_sorted(menu));
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    } else {
      ASSERT_FALSE(parsed.has_value());
      // Reader messages carry a position after the rule's own text.
      EXPECT_EQ(parsed.error().substr(0, c.error.size()), c.error);
      // rfind at position 0 is a starts-with test. Only messages from the snapshot's own rules,
      // which carry no position, must match exactly.
      if (c.error.rfind("не снимок меню: ", 0) != 0) {
        EXPECT_EQ(parsed.error(), c.error);
      }
    }
  }
}

TEST(TraySnapshot, DecodesTheFields) {
  // Compact but unsorted text, so parsing does not depend on key order.
  auto s = parse_tray_snapshot(json::write_compact(valid_menu()));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->version, 1u);
  EXPECT_EQ(s->language, "ru");
  EXPECT_EQ(s->status_line, "Серверов: 2");
  EXPECT_TRUE(s->confirm_quit);
  EXPECT_TRUE(s->close_to_tray);
  EXPECT_EQ(s->notice.text, "Tarnwick в трее");
  // Index 1 is the first separator and index 5 is quit.
  ASSERT_EQ(s->items.size(), 6u);
  EXPECT_EQ(s->items[1].kind, ItemKind::Separator);
  EXPECT_EQ(s->items[5].kind, ItemKind::Danger);
  // Neither key is set in valid_menu, so these check the defaults: enabled is true and checked is
  // false.
  EXPECT_TRUE(s->items[0].enabled);
  EXPECT_FALSE(s->items[0].checked);
}

// The size limit counts bytes and comes before decoding.
TEST(TraySnapshot, SizeLimit) {
  std::string text = json::write_compact(valid_menu());
  text.pop_back();  // the closing brace, put back after the padding
  text += ",\"pad\":\"";
  // fixed counts the text up to and including the opening quote of "pad", plus the two closing
  // characters, quote and brace. The padding then brings the total to exactly kMaxSnapshotBytes.
  const std::size_t fixed = text.size() + 2;
  text += std::string(kMaxSnapshotBytes - fixed, 'x') + "\"}";
  ASSERT_EQ(text.size(), kMaxSnapshotBytes);
  EXPECT_TRUE(parse_tray_snapshot(text).has_value());
  // One more x inside the string keeps the JSON valid and makes it 65537 bytes, so the refusal
  // comes from size alone.
  text.insert(text.size() - 2, "x");
  EXPECT_EQ(parse_tray_snapshot(text).error(), "снимок меню больше 65536 байт");
  // 65537 spaces are not JSON, yet the size message is returned, so the limit is checked before
  // decoding.
  EXPECT_EQ(parse_tray_snapshot(std::string(kMaxSnapshotBytes + 1, ' ')).error(), "снимок меню больше 65536 байт");
}

TEST(TraySnapshot, TrailingTextFailsDecoding) {
  // Trailing non-whitespace text fails decoding, while trailing whitespace is accepted.
  const std::string text = json::write_compact(valid_menu()) + " x";
  EXPECT_EQ(parse_tray_snapshot(text).error().rfind("не снимок меню: ", 0), 0u);
  EXPECT_TRUE(parse_tray_snapshot(json::write_compact(valid_menu()) + " \n").has_value());
}

TEST(TraySnapshot, QuickActionsSkipReservedIdsAndSeparators) {
  // Builds an Item with only id and kind set; every other field keeps its default.
  const auto entry = [](std::string id, ItemKind kind = ItemKind::Action) {
    Item i;
    i.id = std::move(id);
    i.kind = kind;
    return i;
  };
  std::vector<Item> list{entry("open"),          entry("", ItemKind::Separator), entry("settings"),
                         entry("check-updates"), entry("x", ItemKind::Danger),   entry("quit")};
  // open, settings, check-updates and quit are reserved ids and the separator is skipped, so only
  // the danger item "x" counts, giving 1.
  EXPECT_EQ(count_quick_actions(list), 1u);
}

}  // namespace
}  // namespace twk::desktop::tray
