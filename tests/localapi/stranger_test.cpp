// Peers without the secret against the real local API: what they may cost the launcher.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/localapi/api_rig.hpp"
#include "tests/support/h2_client.hpp"
#include "tests/support/resident_memory.hpp"

namespace vexo::localapi {
namespace {

using namespace std::chrono_literals;
using test_support::ApiRig;
using test_support::status_of;
using vexo::testkit::H2Client;
using vexo::testkit::peak_resident_kib;
using vexo::testkit::RawConnection;
using vexo::testkit::request_bytes;
using vexo::testkit::reset_peak_resident;
using vexo::testkit::resident_kib;

constexpr auto patience = 10s;

const std::string kPresenceHead =
    "PUT /presence HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Content-Length: 2000000\r\n\r\n";

TEST(Strangers, ThreeH2cConnectionsOfUnfinishedBodiesLeaveMemoryBounded) {
  ApiRig rig;
  reset_peak_resident();
  const auto before = resident_kib();
  std::vector<std::unique_ptr<H2Client>> clients;
  std::vector<std::vector<std::int32_t>> streams(3);
  for (int c = 0; c < 3; ++c) {
    clients.push_back(std::make_unique<H2Client>(rig.port()));
    // As many streams as the server allows, each sending just under the body limit and never
    // ending.
    for (int i = 0; i < 100; ++i) {
      streams[c].push_back(clients.back()->put("/presence", {{"content-type", "application/json"}},
                                               2 * 1024 * 1024 - 1, false));
    }
  }
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  for (bool busy = true; busy && std::chrono::steady_clock::now() < give_up;) {
    busy = false;
    for (int c = 0; c < 3; ++c) {
      auto& client = *clients[c];
      client.pump();
      if (client.ended()) continue;
      for (auto id : streams[c]) {
        const auto& s = client.stream(id);
        if (!s.closed && s.uploaded < s.upload.length) busy = true;
      }
    }
    if (busy) std::this_thread::sleep_for(1ms);
  }
  const auto peak = peak_resident_kib();
  // Buffered, the bodies would be 600 MiB.
  EXPECT_LT(peak - before, 64u * 1024) << "grew from " << before << " KiB to " << peak << " KiB";
  for (auto& client : clients) EXPECT_TRUE(client->wait_ended());
}

TEST(Strangers, HealthzAnswersWhile300ConnectionsHoldUnsentBodies) {
  ApiRig rig;
  std::vector<std::unique_ptr<RawConnection>> h1;
  std::vector<std::unique_ptr<H2Client>> h2;
  for (int i = 0; i < 150; ++i) {
    h1.push_back(std::make_unique<RawConnection>(rig.port()));
    h1.back()->send(kPresenceHead);
    h2.push_back(std::make_unique<H2Client>(rig.port()));
    h2.back()->put("/presence", {{"content-type", "application/json"}}, 0, false);
    h2.back()->pump();
  }
  auto healthz = [&] {
    RawConnection conn(rig.port());
    conn.send(request_bytes("GET", "/healthz"));
    if (!conn.readable_within(patience)) return 0u;
    return conn.read().result_int();
  };
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  while (healthz() != 200 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  // Every sample while the strangers hold their connections open, well within their drain.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(healthz(), 200u) << i;
  // Each of them had its refusal without its body being read.
  for (auto& conn : h1) {
    ASSERT_TRUE(conn->readable_within(patience));
    EXPECT_EQ(conn->read().result_int(), 401);
  }
}

}  // namespace
}  // namespace vexo::localapi
