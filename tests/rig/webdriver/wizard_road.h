#pragma once
// A road through the add-server wizard in the real window: waits for a
// step's screen, types into fields as keystrokes, presses controls, runs
// script and takes screenshots (build/screenshots/wizard-<road>-<step>.png).
// Shared by the wizard's roads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/rig/webdriver/real_window.h"
#include "tests/rig/webdriver/webdriver_client.h"

namespace twk::rig {

using namespace std::chrono_literals;

// How long the page may take to show what a keystroke or a click changed:
// a bound for a machine loaded by other tests, not an expected time.
inline constexpr std::chrono::seconds kPageLimit{60};

inline std::string js(std::string_view text) { return json::write_compact(json::Value(text)); }

// One road through the wizard in one run of the program.
class WizardRoad {
 public:
  WizardRoad(std::string road, WebDriverSession& s, const WebDriverSession::Options& o)
      : road_(std::move(road)), s_(s), o_(o) {}

  // The step's screen is up (its root carries data-screen="step").
  void wait_screen(const std::string& step, std::chrono::milliseconds limit = 60s) {
    auto up = s_.wait_until("return document.querySelector(" + js("[data-screen=\"" + step + "\"]") + ") !== null;",
                            limit);
    ASSERT_TRUE(up) << "the " << step << " screen never came: " << up.error() << page_text() << log_of(o_);
  }

  // Runs `script` until it returns true; a failure of the road otherwise.
  void wait_true(const std::string& what, const std::string& script, std::chrono::milliseconds limit) {
    auto done = s_.wait_until(script, limit);
    ASSERT_TRUE(done) << what << ": " << done.error() << page_text() << log_of(o_);
  }

  // Types into an input, replacing what it holds: End, one Backspace per
  // character, then the text, all as keystrokes (the page sees every input
  // event). The keys reach the page asynchronously, so each stage is waited
  // for. (Control+A is no help: WebKit's driver drops keys that follow a
  // released modifier in the same call, and a select-all sent on its own
  // was now and then not applied on a loaded machine.)
  void fill(const std::string& css, const std::string& text) {
    auto field = s_.wait_for(css, 30s);
    ASSERT_TRUE(field) << css << ": " << field.error() << page_text();
    const std::string value = "document.querySelector(" + js(css) + ").value";
    auto held = s_.execute("return " + value + ".length;");
    ASSERT_TRUE(held && held->is_number()) << css << ": " << (held ? json::write_compact(*held) : held.error());
    const auto count = static_cast<std::size_t>(held->get_double().value_or(0));
    if (count > 0) {
      std::string keys = "\xEE\x80\x90";  // End
      for (std::size_t i = 0; i < count; ++i) keys += "\xEE\x80\x83";  // Backspace
      auto typed = s_.type(*field, keys);
      ASSERT_TRUE(typed) << css << ": " << typed.error();
      ASSERT_NO_FATAL_FAILURE(wait_true(css + " is emptied", "return " + value + " === '';", kPageLimit));
    }
    auto typed = s_.type(*field, text);
    ASSERT_TRUE(typed) << css << ": " << typed.error();
    ASSERT_NO_FATAL_FAILURE(
        wait_true(css + " holds what was typed", "return " + value + " === " + js(text) + ";", kPageLimit));
  }

  // Clicks a control once it is there and enabled.
  void press(const std::string& css, std::chrono::milliseconds limit = 30s) {
    ASSERT_NO_FATAL_FAILURE(wait_true(css + " is never enabled",
                                      "const e = document.querySelector(" + js(css) +
                                          ");"
                                          "return e !== null && !e.disabled && e.getAttribute('aria-disabled') !== 'true';",
                                      limit));
    auto found = s_.find_all(css);
    ASSERT_TRUE(found && !found->empty()) << css << (found ? "" : ": " + found.error());
    auto clicked = s_.click(found->front());
    ASSERT_TRUE(clicked) << css << ": " << clicked.error();
  }

  json::Value run(const std::string& script, json::Value args = json::Value::array()) {
    auto v = s_.execute(script, std::move(args));
    EXPECT_TRUE(v) << v.error();
    return v ? *v : json::Value();
  }

  // Screenshots show what the window last painted: first let the page's
  // finite animations (the card's entrance, the buttons' fades) end, then
  // wait two frames so the state the road asserted has been painted. On a
  // loaded machine frames can come slowly: past the limits the shot is taken
  // anyway (it may show an earlier frame), as how fast the window paints is
  // not what the road tests.
  void shot(const std::string& step) {
    auto settled = s_.wait_until(
        "return document.getAnimations().every((a) => a.playState !== 'running'"
        "  || a.effect?.getComputedTiming().iterations === Infinity);",
        20s);
    if (!settled) std::cerr << "wizard-" << road_ << "-" << step << ": animations still running: " << settled.error() << "\n";
    auto painted = s_.execute_async(
        "const done = arguments[0];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
        json::Value::array(), 60s);
    if (!painted) std::cerr << "wizard-" << road_ << "-" << step << ": no frame painted: " << painted.error() << "\n";
    const std::filesystem::path path = screenshot_path("wizard-" + road_ + "-" + step + ".png");
    auto taken = s_.screenshot(path);
    EXPECT_TRUE(taken) << step << ": " << taken.error();
  }

  // The page's visible text, for failure messages.
  std::string page_text() {
    auto text = s_.execute("return document.body ? document.body.innerText : '';");
    return "\n--- page text\n" + (text && text->is_string() ? text->as_string() : std::string("(none)"));
  }

  static json::Value one(const std::string& text) {
    json::Value list = json::Value::array();
    list.push(json::Value(text));
    return list;
  }

 private:
  std::string road_;
  WebDriverSession& s_;
  const WebDriverSession::Options& o_;
};

}  // namespace twk::rig
