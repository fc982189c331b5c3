// Steps of the real setup window under WebKitGTK's WebDriver that its tests
// share: waiting for a phase, pressing a control, a screenshot, closing the
// program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "tests/rig/webdriver/real_window.h"

namespace twk::setup {

inline std::string phase_selector(std::string_view phase) {
  return ".setup-screen[data-phase=\"" + std::string(phase) + "\"]";
}

inline void wait_for_phase(rig::WebDriverSession& s, std::string_view phase, const rig::WebDriverSession::Options& o,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto found = s.wait_for(phase_selector(phase), limit);
  ASSERT_TRUE(found) << phase << ": " << found.error() << rig::log_of(o);
}

inline void press(rig::WebDriverSession& s, const std::string& css, const rig::WebDriverSession::Options& o) {
  auto element = s.wait_for(css, std::chrono::seconds(20));
  ASSERT_TRUE(element) << css << ": " << element.error() << rig::log_of(o);
  auto clicked = s.click(*element);
  ASSERT_TRUE(clicked) << css << ": " << clicked.error() << rig::log_of(o);
}

// Lets the entrance motion end and two frames pass before a screenshot.
inline void settle(rig::WebDriverSession& s) {
  (void)s.execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => setTimeout(() => requestAnimationFrame(() => done(true)), 400));",
      json::Value::array(), std::chrono::seconds(20));
}

// A screenshot of the window as it stands, as build/screenshots/setup-window/`name`.png.
inline void shot(rig::WebDriverSession& s, const std::string& name) {
  settle(s);
  auto taken = s.screenshot(rig::screenshot_path("setup-window/" + name + ".png"));
  EXPECT_TRUE(taken) << name << ": " << (taken ? "" : taken.error());
}

// "Close" ends the program: the click may or may not be answered before
// the window goes, so the proof is that the page stops answering.
inline void close_program(rig::WebDriverSession& s, const rig::WebDriverSession::Options& o) {
  auto element = s.wait_for("[data-action=\"close\"]", std::chrono::seconds(20));
  ASSERT_TRUE(element) << element.error() << rig::log_of(o);
  (void)s.click(*element);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (s.execute("return document.readyState;")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the setup program did not end" << rig::log_of(o);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace twk::setup
