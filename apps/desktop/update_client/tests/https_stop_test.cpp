// The end of the program stops downloads in flight: a download whose body
// stalls ends at once, without its further attempts, and later ones do not
// start. (Its own test program: the stop is for the whole process.)
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apps/desktop/update_client/https_get.h"
#include "tests/rig/update_server/update_server.h"

namespace twk::desktop {
namespace {

using namespace std::chrono_literals;
using rig::Reply;

TEST(HttpsStop, ADownloadInFlightEndsAtOnceAndNoOtherStarts) {
  rig::clear_proxy_environment();
  rig::UpdateServer server;
  UpdateClient client;
  client.trust = server.trust();
  server.put("/f", std::string(100'000, 'x'));
  // A few bytes, then nothing for minutes, each attempt (the product's
  // limits would keep it for ten minutes and retry three times).
  const Reply stall{.cut_at = 1000, .stall = 300s};
  server.script("/f", {stall, stall, stall, stall});

  // The stop comes once the request has reached the server and its body
  // stalls (a loaded machine can take more than a moment to get there).
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper([&server, &stopped_at] {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (server.count("/f") == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);
    stopped_at = std::chrono::steady_clock::now();
    stop_all_downloads();
  });
  auto got = https_get(server.url("/f"), client);
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_LT(ended - stopped_at, 5s) << "the download went on after the stop";
  EXPECT_EQ(server.count("/f"), 1u) << "no further attempt";

  auto later = https_get(server.url("/f"), client);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(server.count("/f"), 1u) << "a download after the stop reaches nobody";
}

}  // namespace
}  // namespace twk::desktop
