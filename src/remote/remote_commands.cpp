/*
 * Implements the console's connect, disconnect and status commands, plus one shared handler for
 * every remote_ mirror. That handler finds its row in the table and builds the request parameters
 * from the command's argument as the row says. It then sends the method over the link through
 * console_request with the row's seconds and answers the agent's value.
 */
#include "remote/remote_commands.hpp"

#include <array>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "remote/console_client.hpp"

namespace brelqadin {

std::span<const RemoteMirror> remote_mirrors() {
  using A = RemoteMirror::Arg;
  // The size must equal the row count, because remote_mirrors returns all 22 elements and any
  // unlisted one would be a row with an empty command.
  static constexpr std::array<RemoteMirror, 22> table{{
      {"remote_ping", A::none, {}, 20},
      {"remote_platform_info", A::none, {}, 20},
      {"remote_radios_list", A::none, {}, 20},
      {"remote_radios_refresh", A::none, {}, 20},
      {"remote_stations_list", A::none, {}, 20},
      {"remote_stations_create_batch", A::value, "req", 20},
      {"remote_stations_destroy_all", A::none, {}, 20},
      {"remote_traffic_start", A::value, "cfg", 20},
      {"remote_traffic_stop", A::none, {}, 20},
      {"remote_traffic_status", A::none, {}, 20},
      {"remote_measure_snapshot", A::none, {}, 20},
      {"remote_tests_list_builtin", A::none, {}, 20},
      {"remote_tests_run", A::test_id, "testId", 20},
      {"remote_tests_cancel", A::none, {}, 20},
      {"remote_tests_active", A::none, {}, 20},
      {"remote_reports_list", A::none, {}, 20},
      {"remote_baseline_run_one", A::test_id, "testId", 20},
      // A run of every baseline check can itself take about 26 s.
      {"remote_baseline_run_all", A::none, {}, 60},
      {"remote_baseline_results", A::none, {}, 20},
      {"remote_criteria_run_one", A::test_id, "testId", 90},
      {"remote_criteria_run_all", A::none, {}, 1200},
      {"remote_criteria_results", A::none, {}, 20},
  }};
  return table;
}

asio::awaitable<Answer> console_connect_command(Invocation inv) {
  auto status = co_await connect_to_agent(inv.app(), inv.shared_state());
  if (!status) co_return answer_error(status.error());
  co_return answer_record(*status);
}

asio::awaitable<Answer> console_disconnect_command(Invocation inv) {
  console_disconnect_link(inv.state(), inv.app());
  co_return answer_null();
}

asio::awaitable<Answer> console_status_command(Invocation inv) {
  co_return answer_record(inv.state().console_link_status.copy());
}

asio::awaitable<Answer> remote_mirror_command(Invocation inv) {
  const RemoteMirror* row = nullptr;
  for (const auto& m : remote_mirrors())
    if (m.command == inv.command()) row = &m;
  // An unknown name answers command_not_found without sending anything.
  if (!row) co_return answer_error(command_not_found(inv.command()));

  // Arg::none sends an empty object and Arg::value sends the argument itself. Arg::test_id wraps
  // the argument, so a testId of "x" becomes {"test_id":"x"}.
  nlohmann::json params = nlohmann::json::object();
  if (row->arg == RemoteMirror::Arg::value) {
    auto v = inv.any(row->arg_key);
    if (!v) co_return answer_error(v.error());
    params = std::move(*v);
  } else if (row->arg == RemoteMirror::Arg::test_id) {
    auto id = inv.text(row->arg_key);
    if (!id) co_return answer_error(id.error());
    params["test_id"] = std::move(*id);
  }
  // For example, remote_tests_run sends the method tests_run.
  const std::string method(row->command.substr(std::string_view("remote_").size()));
  auto r = co_await console_request(inv.shared_state(), method, std::move(params), row->secs);
  if (!r) co_return answer_error(r.error());
  // A ping reply that is not a string is answered as an empty string.
  if (row->command == "remote_ping") co_return answer_value(r->is_string() ? *r : nlohmann::json(""));
  co_return answer_value(*r);
}

}  // namespace brelqadin
