/*
 * Declares the rig-control command handlers for radios, stations, traffic, the measurement
 * snapshot and monitor capture. All share one signature, an Invocation taken by value and an
 * awaitable Answer, and their definitions pass any argument failure back as an error answer.
 */
#pragma once
// Commands of rig control.

#include "core/command.hpp"

namespace brelqadin {

boost::asio::awaitable<Answer> radios_list_command(Invocation inv);
boost::asio::awaitable<Answer> radios_refresh_command(Invocation inv);
boost::asio::awaitable<Answer> stations_list_command(Invocation inv);
boost::asio::awaitable<Answer> stations_create_batch_command(Invocation inv);
boost::asio::awaitable<Answer> stations_destroy_all_command(Invocation inv);
boost::asio::awaitable<Answer> traffic_start_command(Invocation inv);
boost::asio::awaitable<Answer> traffic_stop_command(Invocation inv);
boost::asio::awaitable<Answer> traffic_status_command(Invocation inv);
boost::asio::awaitable<Answer> measure_snapshot_command(Invocation inv);
boost::asio::awaitable<Answer> monitor_start_command(Invocation inv);
boost::asio::awaitable<Answer> monitor_stop_command(Invocation inv);

}  // namespace brelqadin
