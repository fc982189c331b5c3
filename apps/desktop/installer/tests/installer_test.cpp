// Events, errors, secrets and the scripts of the installation, the scripts
// run through a real sh.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "apps/desktop/installer/agent_secrets.h"
#include "apps/desktop/installer/install_agent.h"
#include "apps/desktop/installer/shell.h"
#include "apps/desktop/installer/steps.h"
#include "base/shell_quote.h"
#include "tests/rig/throwaway_server.h"

namespace twk::desktop {
namespace {

namespace fs = std::filesystem;
using K = InstallError::Kind;

TEST(InstallEvents, ExactJsonOfEachKind) {
  struct Case {
    InstallEvent event;
    std::string json;
  };
  const Case cases[] = {
      {InstallEvent::started("upload"), R"({"kind":"stepStarted","stepId":"upload"})"},
      {InstallEvent::finished("systemUser"), R"({"kind":"stepFinished","stepId":"systemUser"})"},
      {InstallEvent::failed("health", "INSTALL_HEALTH_CHECK_FAILED", "агент не ответил после запуска"),
       R"({"kind":"stepFailed","stepId":"health","code":"INSTALL_HEALTH_CHECK_FAILED","message":"агент не ответил после запуска"})"},
      {InstallEvent::log({"agentJournal", {{"line", "агент: \"x\"\\y\tz\x01"}}}),
       "{\"kind\":\"log\",\"line\":\"журнал агента: агент: \\\"x\\\"\\\\y\\tz\\u0001\",\"key\":\"agentJournal\","
       "\"values\":{\"line\":\"агент: \\\"x\\\"\\\\y\\tz\\u0001\"}}"},
      {InstallEvent::log({"agentHealthy"}), R"({"kind":"log","line":"agent is healthy","key":"agentHealthy","values":{}})"},
      {InstallEvent::log({"uploaded", {{"percent", "40"}}}),
       R"({"kind":"log","line":"отправлено 40% файла агента","key":"uploaded","values":{"percent":"40"}})"},
      {InstallEvent::completed(), R"({"kind":"completed"})"},
  };
  // Both paths must agree: the JSON built directly, and the string that send_install_event hands
  // to its callback.
  for (const auto& c : cases) {
    EXPECT_EQ(install_event_json(c.event), c.json);
    std::string sent;
    // The callback takes the message by value, and the lambda moves it into the captured string so
    // it can be compared after the call.
    send_install_event([&](std::string m) { sent = std::move(m); }, c.event);
    EXPECT_EQ(sent, c.json);
  }
  send_install_event({}, InstallEvent::completed());  // no channel: nothing happens
}

// install_log_text turns a key and its named values into one line of text. The cases pin each
// known key's wording and several fallbacks: agentLocal with an empty version gets different
// wording, the agentJournal line is inserted exactly as it came (the braces are not placeholders
// and the outer spaces are kept), and an unknown key prints the key followed by its values in the
// given order ("somethingNew 1 two").
TEST(InstallEvents, LogLineTexts) {
  struct Case {
    InstallLogLine line;
    const char* text;
  };
  const Case cases[] = {
      {{"download", {{"arch", "x86_64"}, {"host", "updates.example"}}}, "скачиваем агента для x86_64 с updates.example"},
      {{"agent", {{"arch", "aarch64"}, {"version", "0.5.0"}, {"kib", "1024"}, {"sha256", "0123456789abcdef"}}},
       "agent aarch64 0.5.0 · 1024 KB · sha256 0123456789abcdef"},
      {{"agentLocal", {{"arch", "x86_64"}, {"version", ""}, {"kib", "0"}, {"sha256", "0123456789abcdef"}}},
       "agent x86_64 локальный · 0 KB · sha256 0123456789abcdef"},
      {{"uploaded", {{"percent", "100"}}}, "отправлено 100% файла агента"},
      {{"uploadOverShell", {{"reason", "SSH_PROTOCOL: sftp: eof"}}},
       "SFTP не запустился (SSH_PROTOCOL: sftp: eof), файл отправлен через оболочку"},
      {{"installed", {{"path", "/opt/tarnwick/tarnwick-agent"}}}, "installed /opt/tarnwick/tarnwick-agent"},
      {{"userReady", {{"user", "tarnwick"}}}, "user tarnwick ready"},
      {{"configWritten",
        {{"config", "/etc/tarnwick/agent.toml"},
         {"style", "glass"},
         {"brand", "toffee"},
         {"unit", "/etc/systemd/system/tarnwick-agent.service"}}},
       "wrote /etc/tarnwick/agent.toml (style glass, brand toffee), /etc/systemd/system/tarnwick-agent.service"},
      {{"servicesStarted", {{"helper", "tarnwick-helper"}, {"agent", "tarnwick-agent"}}},
       "systemctl enable --now tarnwick-helper, tarnwick-agent"},
      {{"agentHealthy"}, "agent is healthy"},
      {{"agentJournal", {{"line", "  {} {x} "}}}, "журнал агента:   {} {x} "},  // the line as it came
      {{"deviceKeyAdded"}, "device key added to authorized_keys"},
      {{"keyLoginVerified"}, "key login and tunnel verified"},
      {{"somethingNew", {{"a", "1"}, {"b", "two"}}}, "somethingNew 1 two"},
  };
  // The key is streamed into any failure message so that the failing case can be identified in a
  // table of similar lines.
  for (const auto& c : cases) EXPECT_EQ(install_log_text(c.line), c.text) << c.line.key;
}

// to_command_error maps each InstallError to a stable code and a user-facing message. Step errors
// get INSTALL_ codes with a fixed prefix plus an optional detail; with no detail, CommandFailed
// keeps the prefix and its trailing ": ". Errors wrapped from SSH, the secret store, the device
// key or the server list keep their own codes instead of an INSTALL_ one.
TEST(InstallErrors, CodesAndMessages) {
  struct Case {
    InstallError error;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {InstallError::from(SshError::of(SshError::Kind::Timeout)), "SSH_TIMEOUT", nullptr},
      {InstallError::of(K::UnsupportedArch, "armv7l"), "INSTALL_UNSUPPORTED_ARCH",
       "архитектура сервера не поддерживается: armv7l"},
      {InstallError::of(K::AgentDownload, "нет сети"), "INSTALL_AGENT_DOWNLOAD_FAILED",
       "не удалось получить агента с сайта: нет сети"},
      {InstallError::of(K::ChecksumMismatch), "INSTALL_CHECKSUM_MISMATCH", "файл агента повреждён при передаче"},
      {InstallError::of(K::SudoPasswordRequired), "INSTALL_SUDO_PASSWORD_REQUIRED",
       "для sudo нужен пароль, а вход выполнен по ключу"},
      {InstallError::of(K::CommandFailed), "INSTALL_COMMAND_FAILED", "команда на сервере завершилась с ошибкой: "},
      {InstallError::of(K::CommandFailed, "boom"), "INSTALL_COMMAND_FAILED",
       "команда на сервере завершилась с ошибкой: boom"},
      {InstallError::of(K::HealthCheckFailed), "INSTALL_HEALTH_CHECK_FAILED", "агент не ответил после запуска"},
      {InstallError::of(K::Upload, "eof"), "INSTALL_UPLOAD_FAILED", "ошибка передачи файла: eof"},
      {InstallError::of(K::DeviceKey, "x"), "INSTALL_DEVICE_KEY_FAILED",
       "не удалось подготовить ключ этого компьютера: x"},
      {InstallError::of(K::DeviceKeyRejected), "INSTALL_DEVICE_KEY_REJECTED", "сервер не принял ключ этого компьютера"},
      {InstallError::of(K::ForwardingBlocked), "INSTALL_FORWARDING_BLOCKED",
       "сервер запрещает проброс портов, туннель к агенту не открылся"},
      // What fails around the steps keeps its own code and text.
      {InstallError::from(SshError::of(SshError::Kind::HostNotTrusted)), "SSH_HOST_NOT_TRUSTED",
       "сервер ещё не подтверждён пользователем"},
      {InstallError::from(DeviceKeyError{DeviceKeyError::Kind::StoreUnavailable, "нет связи"}),
       "SECRET_STORE_UNAVAILABLE", "хранилище секретов недоступно: нет связи"},
      {InstallError::from(DeviceKeyError::from(platform::SecretStoreError{platform::SecretStoreError::Kind::Access, "занято"})),
       "SECRET_STORE_ACCESS", "не удалось прочитать или записать секрет: занято"},
      {InstallError::from(DeviceKeyError{DeviceKeyError::Kind::Broken, "плохой ключ"}), "DEVICE_KEY_BROKEN",
       "не удалось создать или прочитать ключ устройства: плохой ключ"},
      {InstallError::from(DeviceKeyError{DeviceKeyError::Kind::Random, "нет энтропии"}), "DEVICE_KEY_RANDOM",
       "не удалось получить случайные данные: нет энтропии"},
      {InstallError::from(ServerStoreError{ServerStoreError::Kind::Io, "диск полон"}), "SERVERS_IO", nullptr},
      {InstallError::from(ServerStoreError{ServerStoreError::Kind::Format, "x"}), "SERVERS_CORRUPTED", nullptr},
  };
  // For each case, the code and message are checked after conversion, and the same values are then
  // expected from InstallError's own accessors.
  for (const auto& c : cases) {
    CommandError e = to_command_error(c.error);
    EXPECT_EQ(e.code, c.code);
    // nullptr: the passed-on error's own message.
    std::string own = c.error.ssh           ? c.error.ssh->message()
                      : c.error.server_list ? c.error.server_list->message()
                                            : std::string();
    // A null expected message stands for the wrapped error's text: the SSH error's message if
    // present, otherwise the server-list error's message, otherwise an empty string.
    EXPECT_EQ(e.message, c.message ? std::string(c.message) : own);
    // Comparing against the converted values ties code() and message() to to_command_error, so the
    // two can never report different texts.
    EXPECT_EQ(c.error.code(), e.code);
    EXPECT_EQ(c.error.message(), e.message);
  }
}

// The token must be exactly 64 lowercase hex characters, the width of 32 bytes, and two calls must
// differ. Uppercase or a shorter value would fail the full-string regex_match.
TEST(AgentSecrets, TokenIsFreshLowerHex) {
  auto a = generate_agent_token();
  auto b = generate_agent_token();
  // Generation can fail, so both results are checked before they are dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(std::string(a->view()), std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a->view(), b->view());
}

// sodium_init returns 0 on first setup, 1 if already initialised and -1 on failure, so >= 0
// accepts both successful results. It must run before crypto_pwhash_str_verify is used.
TEST(AgentSecrets, PasswordHashHasTheExactFormAndVerifiesWithLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  // The passwords cover plain ASCII, the empty password and multi-byte UTF-8, so the hash is fed
  // raw bytes whatever the content.
  for (std::string_view password : {"correct horse battery", "", "пароль сервера ёЁ"}) {
    SCOPED_TRACE(password);
    auto phc = hash_server_password(SecretBuffer(password));
    ASSERT_TRUE(phc);
    const std::string text(phc->view());
    // The pattern is the argon2id string form with version 19, 19456 KiB of memory, 2 passes and 1
    // lane. The salt is 22 unpadded base64 characters (16 bytes) and the hash is 43 characters (32
    // bytes).
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
        << text;
    // libsodium's own verifier must accept the string with the right password and reject it with a
    // wrong one, which proves the text is a standard string that libsodium can parse.
    EXPECT_EQ(crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()), 0);
    EXPECT_NE(crypto_pwhash_str_verify(text.c_str(), "wrong", 5), 0);
  }
  auto one = hash_server_password(SecretBuffer("same"));
  auto two = hash_server_password(SecretBuffer("same"));
  // Equal passwords must hash to different strings, because each call draws its own salt.
  EXPECT_NE(one->view(), two->view());  // a fresh salt each time
}

// With a fixed salt, the result must match libsodium's raw argon2id byte for byte, which pins the
// parameters and the encoding and not only the shape.
TEST(AgentSecrets, PasswordHashEqualsLibsodiumsRawArgon2id) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 16> salt{};
  // The salt bytes are i*17+3 truncated to 8 bits, so they run 3, 20, 37, … and the last, 258,
  // wraps to 2.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 17 + 3);
  auto phc = hash_server_password_with_salt(SecretBuffer("server password"), salt);
  ASSERT_TRUE(phc);
  unsigned char raw[32];
  // The raw call repeats the string's parameters: 15 is the byte length of "server password", the
  // 2 passes match t=2, and the memory limit is given in bytes (19456*1024), while m=19456 counts
  // KiB. ARGON2ID13 is version 0x13, the v=19 of the header.
  ASSERT_EQ(crypto_pwhash(raw, sizeof raw, "server password", 15, salt.data(), 2, 19456 * 1024,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  // Both buffers hold their unpadded base64 text plus the terminating NUL that sodium_bin2base64
  // writes: 22+1 and 43+1 characters.
  char salt64[32], hash64[64];
  sodium_bin2base64(salt64, sizeof salt64, salt.data(), salt.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  sodium_bin2base64(hash64, sizeof hash64, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  // The expected string is built from the fixed header and the two encodings, so
  // hash_server_password_with_salt may add nothing else.
  EXPECT_EQ(phc->view(), "$argon2id$v=19$m=19456,t=2,p=1$" + std::string(salt64) + "$" + std::string(hash64));
}

// ---- The privileged shell's command line, run by a real sh ----------------

PrivilegedShell shell_for(bool root, std::optional<std::string_view> password) {
  // Builds a shell description from a root flag and an optional login password. The key-login
  // cases below pass nullopt, meaning no password is kept.
  PrivilegedShell s;
  s.is_root = root;
  if (password) s.login_password.emplace(*password);
  return s;
}

// Three shapes of command. Root runs the marked script with plain sh -c and gets no input.
// Otherwise sudo -S reads the password from stdin, -p '' silences the prompt and -- ends sudo's
// options. Inside, exec </dev/null stops the script from reading what is left of stdin.
TEST(PrivilegedShell, CommandLineAndInput) {
  auto root = privileged_command(shell_for(true, "pw"), "id -u");
  EXPECT_EQ(root.command, "sh -c " + shell_quote(sh_marked_script("id -u")));
  EXPECT_FALSE(root.input);  // root gets no input, even with a kept password

  auto with_password = privileged_command(shell_for(false, "s3'cret"), "echo it's");
  // The script is quoted once by shell_quote, and the apostrophe in "echo it's" must survive
  // inside the single-quoted argument.
  EXPECT_EQ(with_password.command, "sudo -S -p '' -- sh -c " + shell_quote("exec </dev/null; " + sh_marked_script("echo it's")));
  ASSERT_TRUE(with_password.input);
  // The password goes over stdin raw, apostrophe included, followed by one newline that ends
  // sudo's read.
  EXPECT_EQ(with_password.input->view(), "s3'cret\n");

  auto key_login = privileged_command(shell_for(false, std::nullopt), "true");
  // With no password, an input that exists but is empty still closes stdin, so sudo -S meets end
  // of input instead of waiting.
  ASSERT_TRUE(key_login.input);  // an empty input: sudo sees the end at once
  EXPECT_TRUE(key_login.input->empty());
}

// Each payload passes through two quoting layers, once in the printf script and once in the
// command line, and must come out byte for byte. The payloads cover the empty string, quotes,
// command substitution, backticks, newlines, Cyrillic, globs and variables.
TEST(PrivilegedShell, ScriptsSurviveBothQuotingsThroughRealSh) {
  const std::string payloads[] = {"",           "it's",        "'",           "''\\''", "$(echo pwned)",
                                  "`id`",       "a\nb\n",      "кириллица ё", "$HOME *", "\"quoted\" \\n"};
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    // The quoted form always opens with a single quote, even for an empty payload, so the argument
    // never disappears.
    EXPECT_EQ(shell_quote(payload).front(), '\'');
    const std::string script = "printf %s " + shell_quote(payload);
    // As root: sh -c; as a sudo user: through sudo (running as root here,
    // sudo asks no password and the input is just consumed).
    for (bool root : {true, false}) {
      auto command = privileged_command(shell_for(root, std::nullopt), script);
      // With no input, an empty view is passed, so the child's stdin is still given an input, just
      // an empty one.
      auto run = rig::run_command({"sh", "-c", command.command}, command.input ? command.input->view() : "");
      ASSERT_TRUE(run) << run.error();
      EXPECT_EQ(run->status, 0) << run->err;
      // printf %s adds no newline, so stdout must equal the payload exactly, including the empty
      // payload and the trailing newline of "a\nb\n".
      EXPECT_EQ(without_login_noise({run->out, run->err, 0}).stdout, payload);
    }
  }
}

TEST(PrivilegedShell, ScriptNeverReadsThePasswordLineSudoDidNotAskFor) {
  // Running as root here, sudo asks for no password: the line stays unread
  // by sudo, and the script must not get it either.
  auto command = privileged_command(shell_for(false, "s3cret-line"), "cat; echo done");
  // The input is "s3cret-line\n". If it reached the script, cat would print it; because exec
  // </dev/null runs first, cat sees end of input and only "done\n" is printed.
  auto run = rig::run_command({"sh", "-c", command.command}, command.input->view());
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_EQ(without_login_noise({run->out, run->err, 0}).stdout, "done\n");
}

// judge_privileged turns a command's output into success or an InstallError. "sudo: a password is
// required" on stderr means SudoPasswordRequired only for a non-root login with no kept password,
// and then whatever the status, even 0. In every other case the same text is an ordinary
// CommandFailed. A non-zero or missing status fails with the trimmed stderr as its text, and only
// the English password phrase is recognised.
TEST(PrivilegedShell, JudgingTheOutcome) {
  struct Case {
    bool root;
    bool password;
    std::string stderr_text;
    std::optional<std::uint32_t> status;
    std::optional<K> error;
    std::string text;
  };
  const Case cases[] = {
      {false, false, "sudo: a password is required\n", 1, K::SudoPasswordRequired, ""},
      {false, false, "sudo: a password is required\n", 0, K::SudoPasswordRequired, ""},  // whatever the status
      {false, true, "sudo: a password is required\n", 1, K::CommandFailed, "sudo: a password is required"},
      {true, false, "password is required", 1, K::CommandFailed, "password is required"},
      // sudo refuses the user: its own words, whatever the password and
      // whatever language it speaks.
      {false, true, "rig-plain is not in the sudoers file.\n", 1, K::CommandFailed,
       "rig-plain is not in the sudoers file."},
      {false, false, "Entschuldigung, Benutzer u darf /bin/sh auf vm nicht ausführen.\n", 1, K::CommandFailed,
       "Entschuldigung, Benutzer u darf /bin/sh auf vm nicht ausführen."},
      // A password refusal in another language is not recognised: sudo's
      // own words.
      {false, false, "sudo: Ein Passwort ist notwendig\n", 1, K::CommandFailed, "sudo: Ein Passwort ist notwendig"},
      {false, false, "sudo: no tty present and no askpass program specified\n", 1, K::CommandFailed,
       "sudo: no tty present and no askpass program specified"},
      {false, false, "", 0, std::nullopt, ""},
      {true, false, "  oops \n\n", 2, K::CommandFailed, "oops"},
      {true, false, "", std::nullopt, K::CommandFailed, ""},  // no status: killed by a signal
      {true, false, "useradd: cannot lock /etc/passwd: No space left on device\n", 1, K::CommandFailed,
       "useradd: cannot lock /etc/passwd: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    // The password flag becomes a kept password of "pw" or none; stdout is always "out" so that
    // success can be checked.
    auto judged = judge_privileged(shell_for(c.root, c.password ? std::optional<std::string_view>("pw") : std::nullopt),
                                   ExecOutput{"out", c.stderr_text, c.status});
    // A case that expects no error must succeed and pass stdout through unchanged.
    if (!c.error) {
      ASSERT_TRUE(judged);
      EXPECT_EQ(judged->stdout, "out");
      continue;
    }
    ASSERT_FALSE(judged);
    EXPECT_EQ(judged.error().kind, *c.error);
    EXPECT_EQ(judged.error().text, c.text);
  }
  // An SSH failure in place of output is wrapped as Kind::Ssh, and it must carry the same SshError
  // rather than being turned into a command failure.
  auto ssh = judge_privileged(shell_for(true, std::nullopt), unexpected(SshError::of(SshError::Kind::Timeout)));
  ASSERT_FALSE(ssh);
  EXPECT_EQ(ssh.error().kind, InstallError::Kind::Ssh);
  EXPECT_EQ(ssh.error().ssh, SshError::of(SshError::Kind::Timeout));
}

// error_tail drops trailing blank lines and whitespace, then keeps the last 400 characters counted
// as UTF-8 code points. For 1000 ASCII letters that is substr(600). For 500 two-byte letters (1000
// bytes) it is 800 bytes, substr(200), so a character is never split. "short\n" is only trimmed.
TEST(PrivilegedShell, ErrorTailKeepsTheLast400Characters) {
  std::string ascii;
  for (int i = 0; i < 1000; ++i) ascii += static_cast<char>('a' + i % 26);
  EXPECT_EQ(error_tail(ascii + "\n\n  \n"), ascii.substr(600));
  std::string cyrillic;
  for (int i = 0; i < 500; ++i) cyrillic += i % 2 ? "ж" : "ё";
  std::string tail = error_tail(cyrillic + "\n");
  EXPECT_EQ(tail.size(), 800u);  // 400 two-byte characters
  EXPECT_EQ(tail, cyrillic.substr(200));
  EXPECT_EQ(error_tail("short\n"), "short");
}

TEST(WriteFileScript, ExampleAndBinaryContentThroughRealSh) {
  // The content is base64-encoded ("abc" becomes 'YWJj') and decoded into a mktemp file. install
  // then sets the owner and a group of the same name, sets the mode and copies the file to the
  // quoted target. Every step is joined with &&, so a failure stops the steps after it.
  EXPECT_EQ(write_file_script("/etc/example", "abc", "root", "0644"),
            "tmp=$(mktemp) && printf %s 'YWJj' | base64 -d > \"$tmp\" && install -o root -g root -m 0644 \"$tmp\" "
            "'/etc/example' && rm -f \"$tmp\"");

  // The process id makes the directory name unique to this run.
  const fs::path dir = fs::temp_directory_path() / ("twk-install-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The space and apostrophe in the file name check that the target path is quoted.
  const fs::path target = dir / "it's a file";
  std::string content;
  // All 256 byte values twice, NUL and newline included, are 512 bytes that printf alone could not
  // carry but base64 does.
  for (int i = 0; i < 256; ++i) content += static_cast<char>(i);
  content += content;
  auto run = rig::run_command({"sh", "-c", write_file_script(target.string(), content, "root", "0640")});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->err;
  std::ifstream in(target, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), content);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Masking with 07777 compares the permission bits together with setuid, setgid and sticky, so
  // any extra bit fails.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The owner is root, so uid 0 is expected, and the script is run with the rights to set that
  // owner.
  EXPECT_EQ(st.st_uid, 0u);
  fs::remove_all(dir);
}

// ---- Texts of the steps -----------------------------------------------------

TEST(StepTexts, SystemUserAndServiceScripts) {
  // The whole system user script: a person's account of the agent's name
  // is refused, then the account and the folders (a failing useradd alone
  // does not stop it; the install commands' status is the script's). The
  // refusal runs in the live installs.
  EXPECT_EQ(system_user_script(),
            "exists=; person=; if entry=$(/usr/bin/getent passwd 'tarnwick'); then exists=1; rest=${entry#*:}; "
            "rest=${rest#*:}; uid=${rest%%:*}; rest=${rest#*:}; rest=${rest#*:}; rest=${rest#*:}; "
            "home=${rest%%:*}; shell=${rest#*:}; min=; if [ -r /etc/login.defs ]; then while read -r key value "
            "rest; do if [ \"$key\" = UID_MIN ]; then min=$value; fi; done < /etc/login.defs; fi; case \"$min\" in "
            "''|*[!0-9]*) min=1000;; esac; if [ \"$uid\" -eq 0 ] || [ \"$uid\" -ge \"$min\" ]; then person=1; fi; "
            "case \"$shell\" in */nologin|*/false) ;; *) person=1;; esac; case \"$home\" in "
            "/home/*|/root|/root/*) person=1;; esac; fi; if [ -n \"$person\" ]; then echo 'на сервере уже есть "
            "учётная запись tarnwick, и она не принадлежит агенту' >&2; exit 1; fi; "
            "id -u tarnwick >/dev/null 2>&1 || useradd --system --home-dir /var/lib/tarnwick --no-create-home "
            "--shell /usr/sbin/nologin tarnwick;" +
                std::string(10, ' ') +
                "install -d -o tarnwick -g tarnwick -m 0750 /var/lib/tarnwick /etc/tarnwick /srv/tarnwick && "
                "install -d -o root -g root -m 0755 /opt/tarnwick");
  // The scripts are checked with their exact runs of spaces between commands; any change in
  // whitespace breaks the equality.
  const std::string gap(22, ' ');
  // daemon-reload must succeed. Errors from reset-failed are hidden and ignored because of the
  // ';'. The helper is enabled and restarted before the agent, and each restart runs only if the
  // step before it succeeded.
  EXPECT_EQ(service_script(), "systemctl daemon-reload &&" + gap +
                                  "systemctl reset-failed tarnwick-helper tarnwick-agent 2>/dev/null;" + gap +
                                  "systemctl enable tarnwick-helper && systemctl restart tarnwick-helper &&" + gap +
                                  "systemctl enable tarnwick-agent && systemctl restart tarnwick-agent");
  // Only the last 20 journal lines are read, with stderr folded into the same stream.
  EXPECT_EQ(journal_script(), "journalctl -u tarnwick-agent -n 20 --no-pager 2>&1 | tail -n 20");
  EXPECT_EQ(health_loop_script(15),
            "for i in $(seq 15); do out=$(timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/7447 && printf "
            "\"GET /api/v1/health HTTP/1.0\\r\\nHost: localhost\\r\\n\\r\\n\" >&3 && cat <&3' 2>/dev/null); case "
            "\"$out\" in *'\"status\":\"ok\"'*) echo HEALTHY; exit 0;; esac; sleep 1; done; echo UNHEALTHY; exit 1");
  // Only the length of the probe request is pinned here: 48 bytes.
  EXPECT_EQ(DEVICE_KEY_PROBE_REQUEST.size(), 48u);
}

// The config is rendered from the context. The host name never appears; only the token's SHA-256
// hex and the password hash are stored, the raw token never.
TEST(StepTexts, AgentConfigurationLineByLine) {
  AgentInstallContext context;
  context.target = {"srv", 22, "admin"};
  context.token_sha256 = std::string(64, 'a');
  // The hash is written into the config verbatim, dollar signs included, inside double quotes.
  context.password_hash = SecretBuffer("$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA");
  context.appearance = {Style::Glass, Brand::Toffee, ThemeMode::System, Motion::System, Language::Ru};
  EXPECT_EQ(agent_config_text(context).view(),
            "# Создано Tarnwick при установке агента.\n"
            "\n"
            "[listen]\n"
            "port = 7447\n"
            "\n"
            "[auth]\n"
            "token_sha256 = \"" + std::string(64, 'a') + "\"\n"
            "password_argon2 = \"$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA\"\n"
            "\n"
            "[server]\n"
            "ssh_port = 22\n"
            "login_user = \"admin\"\n"
            "\n"
            "[appearance]\n"
            "style = \"glass\"\n"
            "brand = \"toffee\"\n"
            "theme = \"system\"\n"
            "motion = \"system\"\n"
            "language = \"ru\"\n");
  // A second context with every value changed. Each expected line is searched with a newline on
  // both sides, so only a whole line matches.
  context.target = {"srv", 2222, "root"};
  context.appearance = {Style::Terminal, Brand::Forest, ThemeMode::Dark, Motion::Reduced, Language::En};
  const std::string text(agent_config_text(context).view());
  for (const char* line : {"\nssh_port = 2222\n", "\nlogin_user = \"root\"\n", "\nstyle = \"terminal\"\n",
                           "\nbrand = \"forest\"\n", "\ntheme = \"dark\"\n", "\nmotion = \"reduced\"\n",
                           "\nlanguage = \"en\"\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(StepTexts, UnitFiles) {
  // The agent unit runs as its own user and group and reads the config path from the environment.
  // The '-' before /srv/tarnwick in ReadWritePaths lets systemd start the service even if that
  // directory is missing.
  EXPECT_EQ(agent_unit_text(),
            "[Unit]\nDescription=Tarnwick agent\nAfter=network-online.target\nWants=network-online.target\n\n"
            "[Service]\nType=simple\nUser=tarnwick\nGroup=tarnwick\nEnvironment=TARNWICK_CONFIG=/etc/tarnwick/agent.toml\n"
            "ExecStart=/opt/tarnwick/tarnwick-agent\nRestart=always\nRestartSec=3\nNoNewPrivileges=yes\n"
            "ProtectSystem=strict\nProtectHome=yes\nPrivateTmp=yes\nPrivateDevices=yes\nProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\nProtectControlGroups=yes\nRestrictSUIDSGID=yes\nLockPersonality=yes\n"
            "ReadWritePaths=/var/lib/tarnwick /etc/tarnwick -/srv/tarnwick\n\n[Install]\nWantedBy=multi-user.target\n");
  // The helper unit sets no User=, so systemd runs it as root, with --helper and a private runtime
  // directory of mode 0750.
  EXPECT_EQ(helper_unit_text(),
            "[Unit]\nDescription=Tarnwick privileged helper\nAfter=network.target\n\n[Service]\nType=simple\n"
            "Environment=TARNWICK_CONFIG=/etc/tarnwick/agent.toml\nExecStart=/opt/tarnwick/tarnwick-agent --helper\n"
            "Restart=always\nRestartSec=3\nRuntimeDirectory=tarnwick\nRuntimeDirectoryMode=0750\nProtectHome=yes\n"
            "PrivateTmp=yes\nLockPersonality=yes\nRestrictSUIDSGID=yes\n\n[Install]\nWantedBy=multi-user.target\n");
}

// install_steps puts the given upload step first and then appends the fixed steps in a fixed
// order. The ids are the stepId values that the events report.
TEST(InstallSteps, OrderAndIds) {
  struct Upload final : InstallStep {
    std::string_view id() const override { return "upload"; }
    // The stub only supplies an id; run is never called here.
    asio::awaitable<expected<void, InstallError>> run(AgentInstallContext&, const InstallLog&) const override {
      co_return expected<void, InstallError>{};
    }
  };
  auto steps = install_steps(std::make_unique<Upload>());
  std::vector<std::string_view> ids;
  for (const auto& s : steps) ids.push_back(s->id());
  // Any reordering, insertion or renaming of a step breaks this list.
  EXPECT_EQ(ids, (std::vector<std::string_view>{"upload", "systemUser", "config", "service", "health", "deviceKey"}));
}

}  // namespace
}  // namespace twk::desktop
