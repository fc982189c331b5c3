/*
 * Checks validate_target against a table of hosts, ports and users, each row naming the field
 * expected to fail or none. It also checks that each listed SshError kind gives the expected code
 * and user-facing message, both directly and through to_command_error, and that each streams to
 * the expected debug form.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "apps/desktop/ssh/client.h"

namespace twk::desktop {
namespace {

struct TargetCase {
  const char* name;
  SshTarget target;
  const char* failing;  // nullptr: valid
};

// 249 'a' plus ".com" makes a 253-character host, which must pass; host_254 adds one character and
// must fail.
const std::string H253 = std::string(249, 'a') + ".com";

class ValidateTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ValidateTarget, ReportsFirstFailingField) {
  const auto& c = GetParam();
  auto r = validate_target(c.target);
  if (c.failing == nullptr) {
    // The text after << is evaluated only when the check fails, so error() is read only when r
    // holds an error.
    EXPECT_TRUE(r.has_value()) << r.error();
  } else {
    // ASSERT stops the test here, so the error() calls below never run on a success value.
    ASSERT_FALSE(r.has_value());
    ASSERT_EQ(r.error().kind, SshError::Kind::InvalidTarget) << r.error();
    EXPECT_EQ(r.error().text, c.failing);
  }
}

// Some rows also fix the order of checks: port_zero_beats_user puts port before user, and
// host_beats_port puts host before port. Surrounding tabs, no-break and ideographic spaces are
// accepted, while a host of only white space fails. The last lambda turns each row's name into its
// test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTarget,
    ::testing::Values(
        TargetCase{"spaces_around_host", {" \t srv.example \u00a0\u3000", 22, "root"}, nullptr},
        TargetCase{"only_white_space", {" \t\u2003 ", 22, "root"}, "host"},
        TargetCase{"host_253", {H253, 22, "root"}, nullptr},
        TargetCase{"host_254", {H253 + "m", 22, "root"}, "host"},
        TargetCase{"ipv6_brackets", {"[::1]", 22, "root"}, nullptr},
        TargetCase{"ipv6_bare", {"fe80::1:2", 22, "root"}, nullptr},
        TargetCase{"ipv4", {"192.168.0.10", 22, "root"}, nullptr},
        TargetCase{"two_dots", {"a..b", 22, "root"}, nullptr},
        TargetCase{"underscore", {"my_host", 22, "root"}, "host"},
        TargetCase{"inner_space", {"my host", 22, "root"}, "host"},
        TargetCase{"cyrillic", {"сервер", 22, "root"}, "host"},
        TargetCase{"invalid_utf8", {"srv\xff", 22, "root"}, "host"},
        TargetCase{"port_zero_beats_user", {"srv", 0, " bad"}, "port"},
        TargetCase{"host_beats_port", {"a_b", 0, "root"}, "host"},
        TargetCase{"user_leading_space", {"srv", 22, " root"}, "user"},
        TargetCase{"user_32", {"srv", 22, std::string(32, 'u')}, nullptr},
        TargetCase{"user_33", {"srv", 22, std::string(33, 'u')}, "user"},
        TargetCase{"user_all_classes", {"srv", 22, "Ab9._-z"}, nullptr},
        TargetCase{"user_empty", {"srv", 22, ""}, "user"},
        TargetCase{"user_cyrillic", {"srv", 22, "юзер"}, "user"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row must match the same code and message on the error itself and on its converted command
// error.
TEST(SshErrorText, CodesAndMessagesOfEveryKind) {
  struct Case {
    SshError error;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {SshError::of(SshError::Kind::InvalidTarget, "port"), "SSH_INVALID_TARGET", "неверное поле подключения: port"},
      {SshError::of(SshError::Kind::Unreachable, "Connection refused"), "SSH_UNREACHABLE", "сервер недоступен: Connection refused"},
      {SshError::of(SshError::Kind::Timeout), "SSH_TIMEOUT", "сервер не ответил вовремя"},
      {SshError::of(SshError::Kind::HostNotTrusted), "SSH_HOST_NOT_TRUSTED", "сервер ещё не подтверждён пользователем"},
      {SshError::host_key_mismatch("SHA256:old", "SHA256:new"),
       "SSH_HOST_KEY_MISMATCH",
       "ключ сервера изменился: ожидался SHA256:old, получен SHA256:new"},
      {SshError::of(SshError::Kind::AuthFailed), "SSH_AUTH_FAILED", "неверный логин, пароль или ключ"},
      {SshError::of(SshError::Kind::KeyFile, "нет файла"), "SSH_KEY_FILE", "не удалось прочитать ключ: нет файла"},
      {SshError::of(SshError::Kind::SessionNotFound), "SSH_SESSION_NOT_FOUND", "сессия не найдена или закрыта"},
      {SshError::of(SshError::Kind::Protocol, "команда содержит нулевой байт"),
       "SSH_PROTOCOL",
       "ошибка SSH: команда содержит нулевой байт"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    auto command = to_command_error(c.error);
    EXPECT_EQ(command.code, c.code);
    EXPECT_EQ(command.message, c.message);
  }
}

// The stream form prints the kind's name, then one quoted text in parentheses, named quoted fields
// for a key mismatch, or nothing for a kind built without text.
TEST(SshErrorText, DebugFormNamesKindAndTexts) {
  std::ostringstream mismatch, timeout, protocol;
  mismatch << SshError::host_key_mismatch("SHA256:a", "SHA256:b");
  timeout << SshError::of(SshError::Kind::Timeout);
  protocol << SshError::of(SshError::Kind::Protocol, "x");
  EXPECT_EQ(mismatch.str(), "HostKeyMismatch { expected: \"SHA256:a\", presented: \"SHA256:b\" }");
  EXPECT_EQ(timeout.str(), "Timeout");
  EXPECT_EQ(protocol.str(), "Protocol(\"x\")");
}

}  // namespace
}  // namespace twk::desktop
