/*
 * Checks the version rule: parse_version trims white space, Unicode included, drops anything from
 * the first '-' or '+', and accepts exactly three dot-separated runs of ASCII digits, each fitting
 * 64 bits. version_newer compares the parsed triples numerically and answers false when either
 * side does not parse.
 */
#include <gtest/gtest.h>

#include "apps/desktop/update_client/version.h"

namespace twk::desktop {
namespace {

struct ParseCase {
  const char* text;
  // nullopt means the text must be rejected.
  std::optional<Version> expected;
};

TEST(VersionRule, ParsesOnlyThreeNumbersAfterTrimAndCut) {
  const ParseCase cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {" 1.2.3", Version{1, 2, 3}},
      {"1.2.3\n", Version{1, 2, 3}},
      {"\u00a0\u30001.2.3\u2029", Version{1, 2, 3}},  // Unicode white space is trimmed too
      {"1.2.3-beta.2", Version{1, 2, 3}},
      {"1.2.3+build.5", Version{1, 2, 3}},
      {"1.2.3-", Version{1, 2, 3}},
      {"1.2.3-x.y.z+what ever", Version{1, 2, 3}},
      {"01.002.0003", Version{1, 2, 3}},
      {"0.0.0", Version{0, 0, 0}},
      {"18446744073709551615.0.0", Version{18446744073709551615ull, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1..3", std::nullopt},
      {".1.2", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"1.2.3 beta", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2.\u0663", std::nullopt},  // Arabic-Indic digit three
      {"1.2.+3", std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << "text: [" << c.text << "]";
}

TEST(VersionRule, NewerComparesTriplesNumerically) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Suffixes are dropped before comparing, so 2.0.0 is not newer than 2.0.0-rc1.
  const Case cases[] = {
      {"1.10.0", "1.9.9", true},   {"1.9.9", "1.10.0", false}, {"2.0.0", "1.99.99", true},
      {"1.2.4", "1.2.3", true},    {"1.3.0", "1.2.9", true},   {"2.0.0", "2.0.0-rc1", false},
      {"2.0.0", "2.0.0", false},   {"1.2.3", "1.2.4", false},  {"1.2.3.4", "0.0.1", false},
      {"9.9.9", "garbage", false}, {"", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

}  // namespace
}  // namespace twk::desktop
