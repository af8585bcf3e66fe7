// The station store and the other rig operations on a shared state in this process.

#include "rig/station_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "rig/inventory.hpp"
#include "rig/snapshot.hpp"
#include "rig/status_control.hpp"

namespace brelqadin {
namespace {

StationBatchRequest batch(std::uint32_t count, std::optional<std::string> prefix = std::nullopt) {
  return StationBatchRequest{"wlan0 (mock)", count, "lab", std::move(prefix)};
}

TEST(RigStationStore, LargeBatchWrapsMacsButNotNames) {
  AppState state{Config{}};
  auto created = create_station_batch(state, batch(65'537));
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(created->size(), 65'537u);
  const Station& first = created->front();
  const Station& last = created->back();
  EXPECT_EQ(last.iface, "bq_sta_65536");
  EXPECT_EQ(last.mac, first.mac);
  EXPECT_EQ(first.mac, "02:00:00:00:00:01");

  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (const auto& s : *created) {
    ids.insert(s.id);
    EXPECT_FALSE(s.associated);
    EXPECT_EQ(s.ssid, "lab");
  }
  EXPECT_EQ(ids.size(), created->size());
  EXPECT_TRUE(std::regex_match(first.id, v4)) << first.id;
  EXPECT_TRUE(std::regex_match(last.id, v4)) << last.id;
  EXPECT_EQ(state.stations.list.copy().size(), 65'537u);
}

TEST(RigStationStore, TotalIsBounded) {
  AppState state{Config{}};
  // Refused whole, before anything is built, for any count beyond the bound.
  for (std::uint32_t count : {kMaxStations + 1, 4'294'967'295u}) {
    auto r = create_station_batch(state, batch(count));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot create " + std::to_string(count) +
                             " stations: 0 exist and the rig holds at most 100000 stations");
  }
  ASSERT_TRUE(create_station_batch(state, batch(65'537)));
  ASSERT_TRUE(create_station_batch(state, batch(kMaxStations - 65'537)));
  auto over = create_station_batch(state, batch(1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "cannot create 1 stations: 100000 exist and the rig holds at most 100000 stations");
  EXPECT_EQ(state.stations.list.copy().size(), kMaxStations);
  // Nothing was created by the refusals; an empty batch still fits.
  auto none = create_station_batch(state, batch(0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(destroy_all_stations(state), kMaxStations);
}

TEST(RigStationStore, LongTextsAreRefused) {
  AppState state{Config{}};
  const std::string longest(kMaxStationTextBytes, 'a');
  const std::string too_long(kMaxStationTextBytes + 1, 'a');

  StationBatchRequest ok = batch(1, longest);
  ok.ssid = longest;
  EXPECT_TRUE(create_station_batch(state, ok));

  StationBatchRequest long_ssid = batch(1);
  long_ssid.ssid = too_long;
  auto r = create_station_batch(state, long_ssid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ssid is longer than 256 bytes");

  r = create_station_batch(state, batch(1, too_long));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mac_prefix is longer than 256 bytes");
  EXPECT_EQ(state.stations.list.copy().size(), 1u);
}

TEST(RigStationStore, DestroyAllCountsExactlyWhatItRemovedUnderConcurrentCreation) {
  AppState state{Config{}};
  constexpr int kCreators = 4;
  constexpr int kBatchesEach = 200;
  constexpr std::uint32_t kBatchSize = 7;
  std::atomic<bool> creating{true};
  std::atomic<std::uint64_t> removed{0};
  std::atomic<std::uint64_t> created{0};

  std::thread destroyer([&] {
    while (creating.load()) removed += destroy_all_stations(state);
  });
  std::vector<std::thread> creators;
  for (int c = 0; c < kCreators; ++c) {
    creators.emplace_back([&] {
      for (int b = 0; b < kBatchesEach; ++b) {
        auto r = create_station_batch(state, batch(kBatchSize));
        ASSERT_TRUE(r) << r.error();
        created += r->size();
      }
    });
  }
  for (auto& t : creators) t.join();
  creating = false;
  destroyer.join();

  const std::uint64_t left = state.stations.list.copy().size();
  EXPECT_EQ(created.load(), std::uint64_t{kCreators} * kBatchesEach * kBatchSize);
  EXPECT_EQ(removed.load() + left, created.load());
  EXPECT_EQ(destroy_all_stations(state), left);
  EXPECT_EQ(destroy_all_stations(state), 0u);
}

TEST(RigStationStore, BatchesAreAppendedWhole) {
  AppState state{Config{}};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const auto list = state.stations.list.copy();
      ASSERT_EQ(list.size() % 50, 0u);
      for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i].iface, station_iface(i % 50));
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&] {
      for (int b = 0; b < 50; ++b) ASSERT_TRUE(create_station_batch(state, batch(50)));
    });
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(state.stations.list.copy().size(), 4u * 50 * 50);
}

TEST(RigStationStore, RefreshKeepsExactlyTwoRadios) {
  AppState state{Config{}};
  EXPECT_TRUE(state.radios.copy().empty());
  EXPECT_EQ(list_radios(state).size(), 2u);
  EXPECT_EQ(state.radios.copy().size(), 2u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(refresh_radios(state).size(), 2u);
  EXPECT_EQ(json::list_text(list_radios(state)), json::list_text(mock_radios()));
}

TEST(RigStationStore, MonitorRecordsTheLastStart) {
  AppState state{Config{}};
  stop_monitor(state);
  EXPECT_FALSE(state.monitor.copy().running);

  state.monitor.write([](MonitorStatus& m) {
    m.frames_captured = 9;
    m.frames_dropped = 3;
    m.error = "old";
  });
  const auto before = now_ts();
  start_monitor(state, "wlan1", 36);
  MonitorStatus m = state.monitor.copy();
  EXPECT_TRUE(m.running);
  EXPECT_EQ(m.iface, "wlan1");
  EXPECT_EQ(m.channel, 36u);
  ASSERT_TRUE(m.started_at);
  EXPECT_GE(*m.started_at, before);
  EXPECT_EQ(m.frames_captured, 0u);
  EXPECT_EQ(m.frames_dropped, 0u);
  EXPECT_FALSE(m.error);

  start_monitor(state, "", std::nullopt);
  stop_monitor(state);
  m = state.monitor.copy();
  EXPECT_FALSE(m.running);
  EXPECT_EQ(m.iface, "");
  EXPECT_FALSE(m.channel);
  EXPECT_TRUE(m.started_at);
}

TEST(RigStationStore, SnapshotTakesPerClientFiguresByIndex) {
  AppState state{Config{}};
  ASSERT_TRUE(create_station_batch(state, batch(3)));
  state.traffic.write([](TrafficStatus& t) {
    t.aggregate_mbps = 7.5f;
    t.per_client_mbps = {1.0f, 2.0f};
  });
  const auto stations = state.stations.list.copy();
  const MeasureSnapshot snap = build_measure_snapshot(state);
  ASSERT_EQ(snap.per_station.size(), 3u);
  EXPECT_EQ(snap.aggregate_mbps, 7.5f);
  const float expected[] = {1.0f, 2.0f, 0.0f};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(snap.per_station[i].station_id, stations[i].id);
    EXPECT_EQ(snap.per_station[i].mbps, expected[i]);
  }
}

}  // namespace
}  // namespace brelqadin
