// libFuzzer target for the JSON reader: any input either fails with a
// positioned fault or reads into a value that every writer reproduces.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

namespace {

using namespace twk::json;

// Aborting instead of returning makes libFuzzer record the input as a crash, so any broken
// property below becomes a finding.
void require(bool condition) {
  if (!condition) std::abort();
}

// Text that a writer produced has to read back under the same options, so a failure to read it
// counts as a crash too.
Value reparse(const std::string& text, const ParseOptions& options) {
  auto v = parse(text, options);
  require(v.has_value());
  return std::move(*v);
}

void check(std::string_view input, const ParseOptions& options) {
  auto v = parse(input, options);
  if (!v) {
    // The fault points into the input (or just past its end).
    const Position pos = v.error().pos;
    const auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
    require(!v.error().message.empty() && pos.known() && pos.line <= lines + 1 && pos.column >= 1 &&
            pos.column <= input.size() + 1);
    return;
  }
  const std::string compact = write_compact(*v);
  require(reparse(compact, options) == *v);
  require(reparse(write_pretty(*v), options) == *v);
  // The sorted writer is checked as text rather than as a value, because reading the sorted text
  // gives members in a new order and value equality depends on member order.
  const std::string sorted = write_sorted(*v);
  require(write_sorted(reparse(sorted, options)) == sorted);

  // check() screens out values that are not a usable record. For those that pass, a failed
  // required() must give one of the two record messages.
  const RecordReader record(*v, {"a", "b"}, "struct Fuzz");
  if (record.check()) {
    if (auto a = record.required("a"); !a) require(a.error().text().starts_with("missing field") ||
                                                   a.error().text().starts_with("invalid length"));
    if (const Value* b = record.optional("b")) require(!type_error(*b, "a string").message.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const Duplicates policy : {Duplicates::Error, Duplicates::LastWins, Duplicates::KeepAll}) {
    check(input, {.duplicates = policy});
  }
  // Depth picks the policy through depth % 3, so neighbouring levels get different enum values,
  // and the depth limit is cut to 16.
  check(input, {.duplicates_at = [](std::size_t depth) { return static_cast<Duplicates>(depth % 3); }, .max_depth = 16});
  return 0;
}
