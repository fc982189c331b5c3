#pragma once
// Strict JSON: a reader that knows where every value stood in its source,
// tells integers from fractions and unsigned from signed, refuses a leading
// byte-order mark and handles repeated object keys as each caller needs; and
// writers in three layouts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace twk::json {

// 1-based line and column (column counts bytes from the start of the line).
// {0, 0} means "no position" (a value built in code).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
  bool operator==(const Position&) const = default;
};

enum class Type { Null, Bool, Int, Uint, Float, String, Array, Object };

class Value;
using Member = std::pair<std::string, Value>;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // insertion order; may hold repeats (KeepAll)

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long long u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Type type() const;
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_integer() const { return type() == Type::Int || type() == Type::Uint; }
  bool is_number() const { return is_integer() || type() == Type::Float; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Checked accessors: nothing when the value has another type or does not
  // fit. get_double accepts any number.
  std::optional<bool> get_bool() const;
  std::optional<std::int64_t> get_int64() const;
  std::optional<std::uint64_t> get_uint64() const;
  std::optional<double> get_double() const;
  const std::string* get_string() const;

  // Unchecked accessors: the type must match (a mismatch throws
  // std::bad_variant_access).
  bool as_bool() const;
  const std::string& as_string() const;
  std::string& as_string();
  const Array& items() const;
  Array& items();
  const Object& members() const;
  Object& members();

  // Objects: the member's value (the last one when the key repeats), or null.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Objects: replaces the (last) member named `key` or appends it.
  Value& set(std::string key, Value v);
  // Arrays: appends.
  Value& push(Value v);

  // Where the value began and where it ended (just past its last byte) in
  // the parsed text; unknown for values built in code.
  Position begin() const { return begin_; }
  Position end() const { return end_; }
  void set_span(Position b, Position e) {
    begin_ = b;
    end_ = e;
  }

  // Structural equality: numbers compare by value across Int/Uint (a Float
  // never equals an integer), objects by members in order.
  bool operator==(const Value& o) const;

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_{nullptr};
  Position begin_{}, end_{};
};

// What to do when an object names a key twice.
enum class Duplicates {
  Error,     // "duplicate key `k`" at the repeat
  LastWins,  // the later value replaces the earlier one, in the earlier place
  KeepAll,   // every member kept in order (record readers decide)
};

struct ParseOptions {
  Duplicates duplicates = Duplicates::Error;
  // When set, decides the policy per nesting level: the number of arrays and
  // objects around the object (0 = the top value's own members); overrides
  // `duplicates`.
  std::function<Duplicates(std::size_t depth)> duplicates_at{};
  std::size_t max_depth = 128;  // arrays and objects nested deeper: "recursion limit exceeded"
};

struct ParseError {
  std::string message;  // e.g. "expected value", "trailing characters"
  Position pos;         // where the reader stopped; may be unknown
  // "{message} at line {L} column {C}", or just the message without a position.
  std::string text() const;
};

// Parses exactly one JSON value surrounded by optional JSON white space.
// Numbers: an integer literal without fraction or exponent is Uint when
// non-negative and Int when negative; "-0" and integers that do not fit 64
// bits are Float; a fraction too large for a double is an error ("number out
// of range"), one too small reads as zero. A leading UTF-8 byte-order mark is
// an error at line 1 column 1. Strings must be valid UTF-8; lone surrogate
// escapes are refused. Errors are positioned at the byte the reader could not
// take (just past the end for a premature end), "duplicate key `k`" at the
// repeated key.
expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options = {});

// Writers. Strings are written as raw UTF-8; escaped are '"', '\\', and the
// control characters: \b \f \n \r \t by name, others as \u00XX (lower-case
// hex). Floats use the shortest digits that read back to the same double,
// written as a plain decimal while the point stays within 16 digits of the
// first significant one and at most 5 places after it, with ".0" when it
// would look like an integer (50.0, 0.001), and as an exponent otherwise
// (1e21, 1.5e-7); NaN and infinities are written as null.
std::string write_compact(const Value& v);  // members in insertion order
std::string write_sorted(const Value& v);   // members sorted by name (bytewise), recursively
std::string write_pretty(const Value& v);   // two-space indent, "key": value, "[]" and "{}" when empty

// Reads one record (a fixed list of fields) from an object or, positionally,
// from an array of the values in declaration order. Members of other names
// are skipped; a field named twice is an error ("duplicate field `name`" at
// the repeated value; needs Duplicates::KeepAll in the parse); a missing
// required field is reported at the record's closing bracket ("missing field
// `name`"). An array longer than the field list, or too short for a required
// field, is "invalid length N, expected {expecting} with M elements".
class RecordReader {
 public:
  RecordReader(const Value& record, std::vector<std::string_view> fields, std::string_view expecting);
  // Checks the record's shape and repeats once; every other call is valid
  // only after check() succeeded.
  expected<void, ParseError> check() const;
  // The value of a declared field, or the error for its absence.
  expected<std::reference_wrapper<const Value>, ParseError> required(std::string_view field) const;
  // The value of a declared field, or nullptr when absent (null counts as present).
  const Value* optional(std::string_view field) const;

 private:
  const Value& record_;
  std::vector<std::string_view> fields_;
  std::string expecting_;
};

// Type errors in the reader's words, positioned at the value:
// "invalid type: integer `5`, expected a string at line 1 column 9".
ParseError type_error(const Value& v, std::string_view expected_what);
// "invalid value: {what}, expected ..." for a value of the right type but a
// bad content; an empty `what` describes the value the way type_error does
// ("invalid value: integer `65536`, expected u16").
ParseError value_error(const Value& v, std::string_view what, std::string_view expected_what);

}  // namespace twk::json
