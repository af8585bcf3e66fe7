/*
 * Adapts rig operations to the command interface. Each coroutine takes an Invocation, reads any
 * named arguments from it, calls the inventory, station, traffic, snapshot or monitor code on the
 * shared state, and turns the outcome into an Answer. A failed argument read returns answer_error
 * before any state is touched. None of these coroutines has a co_await, so each runs straight
 * through once resumed.
 */
#include "rig/rig_commands.hpp"

#include <string>

#include "rig/inventory.hpp"
#include "rig/snapshot.hpp"
#include "rig/station_store.hpp"
#include "rig/status_control.hpp"

namespace brelqadin {

// Goes through list_radios, which fills the stored inventory on first use; radios_refresh instead
// always rebuilds it.
boost::asio::awaitable<Answer> radios_list_command(Invocation inv) {
  co_return answer_json(json::list_text(list_radios(inv.state())));
}

boost::asio::awaitable<Answer> radios_refresh_command(Invocation inv) {
  co_return answer_json(json::list_text(refresh_radios(inv.state())));
}

// Lists the stations as stored, without creating or refreshing any.
boost::asio::awaitable<Answer> stations_list_command(Invocation inv) {
  co_return answer_json(json::list_text(inv.state().stations.list.copy()));
}

// The batch argument is read under the key "req". A limit refusal from create_station_batch comes
// back as an error answer with no stations added, and a success lists only this batch's stations,
// not the whole store.
boost::asio::awaitable<Answer> stations_create_batch_command(Invocation inv) {
  auto req = inv.required<StationBatchRequest>("req", read_station_batch_request);
  if (!req) co_return answer_error(req.error());
  auto created = create_station_batch(inv.state(), *req);
  if (!created) co_return answer_error(created.error());
  co_return answer_json(json::list_text(*created));
}

boost::asio::awaitable<Answer> stations_destroy_all_command(Invocation inv) {
  // The answer is the bare count of stations removed, written as JSON number text.
  co_return answer_json(std::to_string(destroy_all_stations(inv.state())));
}

boost::asio::awaitable<Answer> traffic_start_command(Invocation inv) {
  auto cfg = inv.required<TrafficConfig>("cfg", read_traffic_config);
  if (!cfg) co_return answer_error(cfg.error());
  start_traffic(inv.state(), *cfg);
  co_return answer_null();
}

boost::asio::awaitable<Answer> traffic_stop_command(Invocation inv) {
  stop_traffic(inv.state());
  co_return answer_null();
}

boost::asio::awaitable<Answer> traffic_status_command(Invocation inv) {
  co_return answer_record(inv.state().traffic.copy());
}

boost::asio::awaitable<Answer> measure_snapshot_command(Invocation inv) {
  co_return answer_record(build_measure_snapshot(inv.state()));
}

// iface is required and channel is read as optional; an error from either returns before
// start_monitor runs.
boost::asio::awaitable<Answer> monitor_start_command(Invocation inv) {
  auto iface = inv.text("iface");
  if (!iface) co_return answer_error(iface.error());
  auto channel = inv.optional<std::uint32_t>("channel", json::read_u32);
  if (!channel) co_return answer_error(channel.error());
  start_monitor(inv.state(), std::move(*iface), *channel);
  co_return answer_null();
}

boost::asio::awaitable<Answer> monitor_stop_command(Invocation inv) {
  stop_monitor(inv.state());
  co_return answer_null();
}

}  // namespace brelqadin
