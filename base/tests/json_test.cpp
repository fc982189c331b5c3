/*
 * Tests the JSON reader and the three writers against fixed inputs. The reader cases cover which
 * numeric kind each literal reads as, the exact fault text and position, the depth limit, each
 * repeated-key policy and per-level policies, and the byte spans of values. The value and writer
 * cases cover equality, accessors, the compact, sorted and pretty layouts, and float text that
 * reads back bit for bit. The error cases cover type and value messages and RecordReader on
 * two-field records. Most tests are tables whose rows go through must_parse or outcome, so one
 * comparison reports both the value and the fault.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace twk::json {
namespace {

// A failed parse is recorded as a test failure carrying the fault text, but a default Value is
// still returned, so the caller's own checks run and fail instead of touching an empty result.
Value must_parse(std::string_view text, const ParseOptions& options = {}) {
  auto v = parse(text, options);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text());
  return v ? *v : Value();
}

// The compact text of what was read, or the fault with its position.
std::string outcome(std::string_view text, const ParseOptions& options = {}) {
  // Success and failure both become one string, so one table column can hold expected output and
  // expected faults alike.
  auto v = parse(text, options);
  return v ? write_compact(*v) : v.error().text();
}

// Literals with no fraction or exponent read as Uint when non-negative and as Int when negative.
// Past the 64-bit ranges they become Float: 2^64 reads as 1.8446744073709552e19. Any '.' or
// exponent gives Float. "-0" is Float so its sign survives. Underflow such as 1e-400 rounds to a
// signed zero instead of faulting.
TEST(JsonParse, ValuesAndNumberKinds) {
  struct Case {
    std::string_view text;
    Type type;
    std::string_view compact;
  };
  const Case cases[] = {
      {" \t\r\n true \n", Type::Bool, "true"},
      {"null", Type::Null, "null"},
      {"1", Type::Uint, "1"},
      {"1.0", Type::Float, "1.0"},
      {"-1", Type::Int, "-1"},
      {"-0", Type::Float, "-0.0"},
      {"-0.0", Type::Float, "-0.0"},
      {"0", Type::Uint, "0"},
      {"1E+2", Type::Float, "100.0"},
      {"1e2", Type::Float, "100.0"},
      {"9223372036854775808", Type::Uint, "9223372036854775808"},             // 2^63
      {"18446744073709551615", Type::Uint, "18446744073709551615"},           // 2^64 - 1
      {"18446744073709551616", Type::Float, "1.8446744073709552e19"},         // 2^64
      {"-9223372036854775808", Type::Int, "-9223372036854775808"},            // -2^63
      {"-9223372036854775809", Type::Float, "-9.223372036854776e18"},         // -2^63 - 1
      {"123456789012345678901234567890", Type::Float, "1.2345678901234568e29"},
      {"1e308", Type::Float, "1e308"},
      {"1e-400", Type::Float, "0.0"},
      {"-1e-400", Type::Float, "-0.0"},
      {"0.000000000000000000000000000000000000001e-400", Type::Float, "0.0"},
      {"100000000000000000000000000000000000000000e-30", Type::Float, "100000000000.0"},
      {"0e999999999999999999", Type::Float, "0.0"},
      {R"("\"\\\/\b\f\n\r\t")", Type::String, R"("\"\\/\b\f\n\r\t")"},
      {R"("a\u00e9\u00E9\ud83d\ude00\u0000")", Type::String, "\"aéé😀\\u0000\""},
      {"\"é😀\x7f\"", Type::String, "\"é😀\x7f\""},
      {"[ ]", Type::Array, "[]"},
      {"{ }", Type::Object, "{}"},
  };
  for (const auto& c : cases) {
    const Value v = must_parse(c.text);
    EXPECT_EQ(v.type(), c.type) << c.text;
    EXPECT_EQ(write_compact(v), c.compact) << c.text;
  }
  EXPECT_EQ(must_parse("-9223372036854775808").get_int64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(must_parse("18446744073709551615").get_uint64(), std::numeric_limits<std::uint64_t>::max());
  // An integer zero could not carry the sign, so the sign bit is checked on the double directly.
  EXPECT_TRUE(std::signbit(*must_parse("-0").get_double()));
}

// A fault names where reading stopped. For "trailing characters" that is the first non-space after
// the value: "{} x" gives column 4. "number out of range" points at the start of the number
// (column 2 in "[1e309]"), while "invalid number" points at the byte that broke it. Surrogate
// faults point at the backslash of the escape, which is column 2 after the opening quote.
TEST(JsonParse, Faults) {
  struct Case {
    std::string_view text;
    std::string_view fault;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1 , })", "trailing comma at line 1 column 10"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"1e+", "EOF while parsing a value at line 1 column 4"},
      {"[1e309]", "number out of range at line 1 column 2"},
      {"-1e400", "number out of range at line 1 column 1"},
      {"123456789e999999999999999999999", "number out of range at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"[Infinity]", "expected value at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"// note\n1", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 6"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud800\n")", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud800\)", "EOF while parsing a string at line 1 column 9"},
      {R"("ab\udc00")", "lone trailing surrogate in hex escape at line 1 column 4"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 2"},                // cut sequence
      {"\"a\xC0\xAF\"", "invalid unicode code point at line 1 column 3"},           // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},        // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},    // above U+10FFFF
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      // Lines count line feeds; columns count bytes.
      {"{\n  \"a\": [1,\n    2,,\n  ]\n}", "expected value at line 3 column 7"},
      {"[\"é\", x]", "expected value at line 1 column 8"},
      {"[\r\n1 x]", "expected `,` or `]` at line 2 column 3"},
      {"\n\n\"ж\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 4"},
  };
  // Whole strings are compared, so both the message wording and the position are checked.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.fault) << c.text;
}

// The default limit allows 128 nested containers. The 129th '[' faults at its own column, 129.
// With max_depth 2, the '[' in {"a":{"b":[]}} is the third container and sits at column 11.
TEST(JsonParse, DepthLimit) {
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(128)).has_value());
  EXPECT_EQ(outcome(nested(129)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(outcome(R"({"a":{"b":[]}})", {.max_depth = 2}), "recursion limit exceeded at line 1 column 11");
  // Far deeper input fails cleanly instead of exhausting the stack.
  EXPECT_EQ(outcome(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonParse, RepeatedKeys) {
  struct Case {
    Duplicates policy;
    std::string_view text;
    std::string_view result;  // compact text or the fault
  };
  const Case cases[] = {
      {Duplicates::Error, R"({"a":1,"b":2,"a":3})", "duplicate key `a` at line 1 column 14"},
      {Duplicates::LastWins, R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {Duplicates::KeepAll, R"({"a":1,"b":2,"a":3})", R"({"a":1,"b":2,"a":3})"},
      {Duplicates::Error, "[{\"x\":1},\n {\"x\":1, \"x\":[}]", "duplicate key `x` at line 2 column 10"},
      {Duplicates::Error, R"({"a\nb":1,"a\u000ab":2})", "duplicate key `a\\nb` at line 1 column 11"},
      {Duplicates::Error, R"({"a":{"a":1},"b":{"a":2}})", R"({"a":{"a":1},"b":{"a":2}})"},
      {Duplicates::LastWins, R"({"é":1,"\u00e9":2})", R"({"é":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text, {.duplicates = c.policy}), c.result) << c.text;
}

// The text is "{" plus ten 7-byte members for k0 to k9 and thirty 9-byte members for k10 to k39.
// That is 341 bytes, so the repeated "k7" starts at column 342. LastWins leaves the count at 40
// and the member at index 7.
TEST(JsonParse, RepeatedKeysInLargeObjects) {
  std::string text = "{";
  for (int k = 0; k < 40; ++k) text += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  text += "\"k7\":\"again\"}";
  EXPECT_EQ(outcome(text), "duplicate key `k7` at line 1 column 342");
  const Value v = must_parse(text, {.duplicates = Duplicates::LastWins});
  ASSERT_EQ(v.members().size(), 40u);
  EXPECT_EQ(v.members()[7].first, "k7");
  EXPECT_EQ(*v.members()[7].second.get_string(), "again");
}

// The callback receives the nesting depth, with the top container at 0.
TEST(JsonParse, RepeatedKeysPerLevel) {
  // Records at the top keep every member (their reader refuses repeats), the
  // map below lets the later entry win, anything deeper refuses repeats.
  const ParseOptions options{.duplicates_at = [](std::size_t depth) {
    return depth == 0 ? Duplicates::KeepAll : depth == 1 ? Duplicates::LastWins : Duplicates::Error;
  }};
  EXPECT_EQ(outcome(R"({"m":{"x":1,"x":2},"m":{}})", options), R"({"m":{"x":2},"m":{}})");
  // {"y":...} sits at depth 2, which gets Error. The second "y" starts at column 18.
  EXPECT_EQ(outcome(R"({"m":{"x":{"y":1,"y":2}}})", options), "duplicate key `y` at line 1 column 18");
  // Arrays count as levels: the objects inside a top-level array are at level 1.
  EXPECT_EQ(outcome(R"([{"x":1,"x":2}])", options), R"([{"x":2}])");
  const Value kept = must_parse(R"({"a":1,"a":2})", options);
  EXPECT_EQ(kept.members().size(), 2u);
  // With KeepAll both members remain and find() returns the later one.
  EXPECT_EQ(kept.find("a")->get_uint64(), 2u);  // find() sees the last one
}

// begin() is the value's first byte and end() is one past its last byte, with columns in bytes.
// The string "é" takes quote, two bytes and quote in columns 11 to 14, so its end is 15.
TEST(JsonParse, ValuePositions) {
  const Value v = must_parse("{\"a\": [1, \"é\"],\n \"b\": true}");
  const auto span = [](const Value& x) {
    return std::to_string(x.begin().line) + ":" + std::to_string(x.begin().column) + "-" +
           std::to_string(x.end().line) + ":" + std::to_string(x.end().column);
  };
  EXPECT_EQ(span(v), "1:1-2:12");
  EXPECT_EQ(span(*v.find("a")), "1:7-1:16");
  EXPECT_EQ(span(v.find("a")->items()[0]), "1:8-1:9");
  EXPECT_EQ(span(v.find("a")->items()[1]), "1:11-1:15");
  EXPECT_EQ(span(*v.find("b")), "2:7-2:11");
  // Values built in code carry no source position.
  EXPECT_FALSE(Value(1).begin().known());
}

// Integer values compare by number whether stored as Int or Uint, but Float 1.0 differs from Uint
// 1. Objects compare member by member in order, so the same members in another order are unequal.
TEST(JsonValue, EqualityAndAccessors) {
  EXPECT_EQ(must_parse("5"), Value(5));  // Uint read, Int built: same number
  EXPECT_NE(Value(-1), Value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_NE(must_parse("1.0"), must_parse("1"));
  EXPECT_EQ(must_parse(R"({"a":[1,"x"]})"), must_parse("{ \"a\" : [ 1 , \"x\" ] }"));
  EXPECT_NE(must_parse(R"({"a":1,"b":2})"), must_parse(R"({"b":2,"a":1})"));

  // Accessors return nullopt instead of converting with loss: 2^63 has no int64, -1 has no uint64
  // and 1.5 has no int64. A Uint widens to double, as 2 gives 2.0.
  EXPECT_EQ(must_parse("9223372036854775808").get_int64(), std::nullopt);
  EXPECT_EQ(Value(-1).get_uint64(), std::nullopt);
  EXPECT_EQ(Value(7).get_uint64(), 7u);
  EXPECT_EQ(must_parse("2").get_double(), 2.0);
  EXPECT_EQ(must_parse("1.5").get_int64(), std::nullopt);
  EXPECT_EQ(Value("x").get_bool(), std::nullopt);

  Value o = Value::object();
  o.set("a", 1);
  o.set("b", 2);
  // Setting an existing key keeps its place. The returned reference lets the new array be filled
  // directly.
  o.set("a", Value::array()).push(3);  // set() replaces in place and hands back the value
  EXPECT_EQ(write_compact(o), R"({"a":[3],"b":2})");
  Value a = Value::array();
  // push() returns the stored element, so editing it changes the array's content.
  a.push("x").as_string() += "y";
  EXPECT_EQ(write_compact(a), R"(["xy"])");
}

TEST(JsonWrite, Layouts) {
  const Value v = must_parse(
      "{\"b\":[1,{\"z\":null,\"a\":true}],\"a\":\"x\\u0001\\u001f\\\"\\\\\\n\\t\\b\\f\\r\x7f/é\","
      "\"é\":[],\"B\":{},\"f\":-1.5}");
  EXPECT_EQ(write_compact(v),
            "{\"b\":[1,{\"z\":null,\"a\":true}],\"a\":\"x\\u0001\\u001f\\\"\\\\\\n\\t\\b\\f\\r\x7f/é\","
            "\"é\":[],\"B\":{},\"f\":-1.5}");
  // Bytewise: upper case before lower case, multi-byte characters last.
  EXPECT_EQ(write_sorted(v),
            "{\"B\":{},\"a\":\"x\\u0001\\u001f\\\"\\\\\\n\\t\\b\\f\\r\x7f/é\",\"b\":[1,{\"a\":true,\"z\":null}],"
            "\"f\":-1.5,\"é\":[]}");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"z\": null,\n"
            "      \"a\": true\n"
            "    }\n"
            "  ],\n"
            "  \"a\": \"x\\u0001\\u001f\\\"\\\\\\n\\t\\b\\f\\r\x7f/é\",\n"
            "  \"é\": [],\n"
            "  \"B\": {},\n"
            "  \"f\": -1.5\n"
            "}");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  // Empty containers stay on one line even inside pretty output.
  EXPECT_EQ(write_pretty(Value(Array{Value(Array{}), Value(Object{})})), "[\n  [],\n  {}\n]");
  // Equal keys under KeepAll keep their input order when sorted, so "b":1 stays before "b":3.
  EXPECT_EQ(write_sorted(must_parse(R"({"b":1,"a":2,"b":3})", {.duplicates = Duplicates::KeepAll})),
            R"({"a":2,"b":1,"b":3})");
  EXPECT_EQ(write_compact(Value(Array{Value(-3), Value(7u), Value(nullptr), Value(false), Value("")})),
            R"([-3,7,null,false,""])");
}

// Floats always get a fraction or an exponent, so they read back as Float. Plain notation runs up
// to 1e15, while 1e16 switches to an exponent. Small values stay plain down to 0.00001, while
// 0.000001 becomes 1e-6. Non-finite values are written as null.
TEST(JsonWrite, Floats) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {50.0, "50.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {37.5, "37.5"},
      {123456.789, "123456.789"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.2345e23, "1.2345e23"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_compact(Value(c.value)), c.text) << c.value;
    // null reads back as Null, not Float, so non-finite values skip the round trip.
    if (!std::isfinite(c.value)) continue;
    const Value back = must_parse(c.text);
    EXPECT_EQ(back.type(), Type::Float) << c.text;
    // Bit patterns are compared so that -0.0 and 0.0 count as different values.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back.get_double()), std::bit_cast<std::uint64_t>(c.value)) << c.text;
  }
}

// Random 64-bit patterns cover subnormals, both signs and the whole exponent range. NaN and
// infinity patterns are skipped because they write as null. The fixed seed makes a failure
// repeatable.
TEST(JsonWrite, FloatsRoundTripBitForBit) {
  std::mt19937_64 random(20261213);
  for (int k = 0; k < 50000; ++k) {
    const double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    const std::string text = write_compact(Value(d));
    const auto back = parse(text);
    ASSERT_TRUE(back && back->type() == Type::Float) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back->get_double()), std::bit_cast<std::uint64_t>(d)) << text;
  }
}

// type_error describes the value found and the position where it starts. Strings are shown quoted
// and re-escaped, and scalars appear in backticks. The value of "s" begins at column 6.
TEST(JsonErrors, TypeAndValueErrors) {
  const Value v = must_parse(R"({"s":"a\"b","i":-5,"u":5,"f":1.0,"t":true,"n":null,"l":[],"m":{}})");
  struct Case {
    std::string_view key;
    std::string_view text;
  };
  const Case cases[] = {
      {"s", R"(invalid type: string "a\"b", expected u16 at line 1 column 6)"},
      {"i", "invalid type: integer `-5`, expected u16 at line 1 column 17"},
      {"u", "invalid type: integer `5`, expected u16 at line 1 column 24"},
      {"f", "invalid type: floating point `1.0`, expected u16 at line 1 column 30"},
      {"t", "invalid type: boolean `true`, expected u16 at line 1 column 38"},
      {"n", "invalid type: null, expected u16 at line 1 column 47"},
      {"l", "invalid type: sequence, expected u16 at line 1 column 56"},
      {"m", "invalid type: map, expected u16 at line 1 column 63"},
  };
  for (const auto& c : cases) EXPECT_EQ(type_error(*v.find(c.key), "u16").text(), c.text);
  // An empty description falls back to describing the value itself ("integer `65536`"). A value
  // built in code has no position, so the " at line" suffix is dropped.
  EXPECT_EQ(value_error(must_parse("\n [65536]").items()[0], "", "u16").text(),
            "invalid value: integer `65536`, expected u16 at line 2 column 3");
  EXPECT_EQ(value_error(Value("x"), "an unknown theme", "one of light, dark").text(),
            "invalid value: an unknown theme, expected one of light, dark");
}

// A record of two fields, the way the stores declare theirs.
struct RecordCase {
  std::string_view text;
  std::string_view result;  // "token=…,note=…" or the fault
};

// Reading with KeepAll leaves repeats in place, so RecordReader reports them as "duplicate field"
// rather than the parser reporting "duplicate key". check() validates the shape before fields are
// taken. optional() gives null when the field is absent.
std::string read_record(std::string_view text) {
  const auto v = parse(text, {.duplicates = Duplicates::KeepAll});
  if (!v) return v.error().text();
  const RecordReader record(*v, {"token", "note"}, "struct RecoveredToken");
  if (auto ok = record.check(); !ok) return ok.error().text();
  const auto token = record.required("token");
  if (!token) return token.error().text();
  const Value* note = record.optional("note");
  return "token=" + write_compact(token->get()) + ",note=" + (note ? write_compact(*note) : "absent");
}

// An object may list the fields in any order and may hold unknown fields, even repeated ones. An
// array is positional and accepts one or two elements. A length fault points at the first extra
// element or the closing bracket. A duplicate points at the repeated field's value, and a missing
// field points at the closing brace. Trailing text is rejected by the parser first.
TEST(JsonRecord, Reads) {
  const RecordCase cases[] = {
      {R"({"token":"t"})", R"(token="t",note=absent)"},
      {R"({"extra":[1,{"a":1,"a":2}],"note":null,"token":5,"extra":0})", "token=5,note=null"},
      {R"(["t"])", R"(token="t",note=absent)"},
      {R"(["t","n"])", R"(token="t",note="n")"},
      {"[\"t\",\"n\",\n3]", "invalid length 3, expected struct RecoveredToken with 2 elements at line 2 column 1"},
      {"[ ]", "invalid length 0, expected struct RecoveredToken with 2 elements at line 1 column 3"},
      {"{\"token\":\"a\",\n\"token\":\"b\"}", "duplicate field `token` at line 2 column 9"},
      {"{\n\"note\": 1\n }", "missing field `token` at line 3 column 2"},
      {R"("x")", R"(invalid type: string "x", expected struct RecoveredToken at line 1 column 1)"},
      {" 5", "invalid type: integer `5`, expected struct RecoveredToken at line 1 column 2"},
      {R"({"token":"t"} x)", "trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_record(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace twk::json
