/*
 * Declares the test engine's command handlers, all of one signature: an Invocation taken by value
 * and an awaitable Answer. Because the invocation is passed by value, each coroutine frame keeps
 * its own copy across suspensions. builtin_list_text exposes the cached catalogue text that the
 * list handler answers with, built once and shared by every call.
 */
#pragma once
// Commands of the test engine.

#include "core/command.hpp"

namespace brelqadin {

// The catalogue's JSON text, as tests_list_builtin answers it.
const std::string& builtin_list_text();

boost::asio::awaitable<Answer> tests_list_builtin_command(Invocation inv);
boost::asio::awaitable<Answer> tests_run_command(Invocation inv);
boost::asio::awaitable<Answer> tests_cancel_command(Invocation inv);
boost::asio::awaitable<Answer> tests_active_command(Invocation inv);
boost::asio::awaitable<Answer> reports_list_command(Invocation inv);
boost::asio::awaitable<Answer> reports_get_command(Invocation inv);
boost::asio::awaitable<Answer> reports_export_command(Invocation inv);
boost::asio::awaitable<Answer> baseline_run_one_command(Invocation inv);
boost::asio::awaitable<Answer> baseline_run_all_command(Invocation inv);
boost::asio::awaitable<Answer> baseline_results_command(Invocation inv);
boost::asio::awaitable<Answer> criteria_run_one_command(Invocation inv);
boost::asio::awaitable<Answer> criteria_run_all_command(Invocation inv);
boost::asio::awaitable<Answer> criteria_results_command(Invocation inv);
boost::asio::awaitable<Answer> probe_basic_latency_command(Invocation inv);
boost::asio::awaitable<Answer> wifi8_rel_p95_latency_run_command(Invocation inv);
boost::asio::awaitable<Answer> wifi8_rel_p999_latency_run_command(Invocation inv);
boost::asio::awaitable<Answer> wifi8_rel_stress_endurance_run_command(Invocation inv);

}  // namespace brelqadin
