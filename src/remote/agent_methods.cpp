/*
 * Maps each remote method name to the operation it runs on the shared state and turns its outcome
 * into a JSON value or an error text. Params are read leniently: text_param and channel_param fall
 * back to empty or absent on any other shape, while record methods read the whole params through a
 * record reader and fail with that reader's message. Methods that run a test await it, then store
 * its result before answering it; an unrecognised name fails with that name.
 */
#include "remote/agent_methods.hpp"

#include <optional>
#include <vector>

#include "core/app_commands.hpp"
#include "core/platform.hpp"
#include "rig/inventory.hpp"
#include "rig/snapshot.hpp"
#include "rig/station_store.hpp"
#include "rig/status_control.hpp"
#include "test_engine/baseline_checks.hpp"
#include "test_engine/baseline_result.hpp"
#include "test_engine/builtin_test.hpp"
#include "test_engine/criteria_result.hpp"
#include "test_engine/criteria_run_all.hpp"
#include "test_engine/criteria_runner.hpp"
#include "test_engine/report.hpp"
#include "test_engine/test_run.hpp"

namespace brelqadin {
namespace {

using MethodOutcome = Result<nlohmann::json>;

// Each record's own value form, in list order.
template <class R>
nlohmann::json list_value(const std::vector<R>& records) {
  auto out = nlohmann::json::array();
  for (const auto& r : records) out.push_back(r.to_value());
  return out;
}

// A text param: the string under `key` when params is an object holding one there, else empty.
std::string text_param(const nlohmann::json& params, const char* key) {
  if (!params.is_object()) return {};
  const auto it = params.find(key);
  // A missing key or a non-string value, such as {"test_id": 5}, gives an empty string.
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A JSON integer of 0 or more, cut to its lowest 32 bits; anything else means no channel.
std::optional<std::uint32_t> channel_param(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find("channel");
  if (it == params.end()) return std::nullopt;
  // For example 4294967297 (2^32 + 1) becomes channel 1; a negative or fractional number, a string
  // or null gives no channel.
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // A non-negative value stored as signed, as when built from a C++ int, is cut the same way.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The whole params value read as a record by its own reader; the reader's message alone on failure.
template <class R, class F>
Result<R> record_param(const nlohmann::json& params, F&& read) {
  R out{};
  // A failure carries the reader's message with no method name added.
  if (auto e = read(json::from_value(params), out)) return fail(*e);
  return out;
}

}  // namespace

boost::asio::awaitable<MethodOutcome> agent_dispatch(AppState& state, std::string method,
                                                     nlohmann::json params) {
  // Names are compared in this order and the first match answers.
  if (method == "ping") co_return nlohmann::json("pong");
  if (method == "platform_info") co_return platform_info();
  if (method == "app_version") co_return nlohmann::json(std::string(kAppVersion));
  // The remote inventory is always built afresh.
  if (method == "radios_list" || method == "radios_refresh") co_return list_value(refresh_radios(state));
  if (method == "stations_list") co_return stations_to_value(state.stations.list.copy());
  if (method == "stations_create_batch") {
    auto req = record_param<StationBatchRequest>(params, read_station_batch_request);
    // A params error ends the method before any station is made.
    if (!req) co_return fail(req.error());
    auto created = create_station_batch(state, *req);
    if (!created) co_return fail(created.error());
    co_return stations_to_value(*created);
  }
  // Answers whatever destroy_all_stations returns, as its JSON value.
  if (method == "stations_destroy_all") co_return nlohmann::json(destroy_all_stations(state));
  if (method == "traffic_start") {
    auto cfg = record_param<TrafficConfig>(params, read_traffic_config);
    if (!cfg) co_return fail(cfg.error());
    start_traffic(state, *cfg);
    // Answers null; the running state is read with traffic_status.
    co_return nlohmann::json(nullptr);
  }
  if (method == "traffic_stop") {
    stop_traffic(state);
    co_return nlohmann::json(nullptr);
  }
  if (method == "traffic_status") co_return state.traffic.copy().to_value();
  if (method == "measure_snapshot") co_return build_measure_snapshot(state).to_value();
  if (method == "monitor_start") {
    // An empty iface or absent channel is passed on unchanged for start_monitor to handle.
    start_monitor(state, text_param(params, "iface"), channel_param(params));
    co_return nlohmann::json(nullptr);
  }
  if (method == "monitor_stop") {
    stop_monitor(state);
    co_return nlohmann::json(nullptr);
  }
  if (method == "tests_list_builtin") co_return list_value(builtin_tests());
  if (method == "tests_run") {
    // A missing or non-string test_id is passed as an empty string.
    auto run = start_test_run(state, text_param(params, "test_id"));
    if (!run) co_return fail(run.error());
    co_return run->to_value();
  }
  if (method == "tests_cancel") {
    cancel_test_run(state);
    co_return nlohmann::json(nullptr);
  }
  if (method == "tests_active") {
    const auto run = active_test_run(state);
    // null when no run is active.
    co_return run ? run->to_value() : nlohmann::json(nullptr);
  }
  if (method == "reports_list") co_return list_value(reports_list(state));
  if (method == "baseline_run_one") {
    // Run first without any store lock; the store's lock is taken only to insert the result.
    auto result = co_await run_baseline_check(state, text_param(params, "test_id"));
    // Stored before it is answered, so a baseline_results call after this answer already lists it.
    store_baseline_result(state, result);
    co_return result.to_value();
  }
  if (method == "baseline_run_all") co_return list_value(co_await run_all_baseline(state));
  if (method == "baseline_results") co_return list_value(baseline_results_collect(state));
  if (method == "criteria_run_one") {
    auto result = co_await run_criteria_test(state, text_param(params, "test_id"));
    // As with baselines, stored before it is answered.
    store_criteria_result(state, result);
    co_return result.to_value();
  }
  if (method == "criteria_run_all") co_return list_value(co_await run_all_criteria(state));
  if (method == "criteria_results") co_return list_value(criteria_results_collect(state));
  // For example, method "foo" fails with "unknown method: foo".
  co_return fail("unknown method: " + method);
}

}  // namespace brelqadin
