/*
 * Holds the single table of page commands, where each row pairs a command name with the awaitable
 * handler that answers it, and command_table gives callers a read-only view of those rows. Local
 * commands come from the core, rig, test engine and agent and console parts. Every remote_ row
 * shares remote_mirror_command, so one handler serves 22 names, and the Invocation it receives,
 * which carries the command name, is all it has to tell them apart.
 */
#include <array>

#include "core/app_commands.hpp"
#include "core/dispatcher.hpp"
#include "remote/agent_commands.hpp"
#include "remote/remote_commands.hpp"
#include "rig/rig_commands.hpp"
#include "test_engine/test_commands.hpp"

namespace brelqadin {

// The array is a function-local static, built once on the first call and living until exit; C++
// makes that first initialisation thread-safe. Its declared size of 63 equals the rows listed: 8
// core rows, 33 other local rows and 22 remote_ rows. Adding a row means raising the size, because
// an excess initializer does not compile and a shortfall would leave value-initialized rows at the
// end.
std::span<const CommandRow> command_table() {
  // Rows without a handler are not commands of this build yet; the shell refuses them as unknown.
  static const std::array<CommandRow, 63> table{{
      {"app_version", app_version_command},
      {"platform_info", platform_info_command},
      {"config_get", config_get_command},
      {"config_set", config_set_command},
      {"role_get", role_get_command},
      {"role_set", role_set_command},
      {"role_default", role_default_command},
      {"pair_token_rotate", pair_token_rotate_command},
      {"radios_list", radios_list_command},
      {"radios_refresh", radios_refresh_command},
      {"stations_list", stations_list_command},
      {"stations_create_batch", stations_create_batch_command},
      {"stations_destroy_all", stations_destroy_all_command},
      {"traffic_start", traffic_start_command},
      {"traffic_stop", traffic_stop_command},
      {"traffic_status", traffic_status_command},
      {"measure_snapshot", measure_snapshot_command},
      {"monitor_start", monitor_start_command},
      {"monitor_stop", monitor_stop_command},
      {"tests_list_builtin", tests_list_builtin_command},
      {"tests_run", tests_run_command},
      {"tests_cancel", tests_cancel_command},
      {"tests_active", tests_active_command},
      {"reports_list", reports_list_command},
      {"reports_get", reports_get_command},
      {"reports_export", reports_export_command},
      {"baseline_run_one", baseline_run_one_command},
      {"baseline_run_all", baseline_run_all_command},
      {"baseline_results", baseline_results_command},
      {"criteria_run_one", criteria_run_one_command},
      {"criteria_run_all", criteria_run_all_command},
      {"criteria_results", criteria_results_command},
      {"probe_basic_latency", probe_basic_latency_command},
      {"wifi8_rel_p95_latency_run", wifi8_rel_p95_latency_run_command},
      {"wifi8_rel_stress_endurance_run", wifi8_rel_stress_endurance_run_command},
      {"wifi8_rel_p999_latency_run", wifi8_rel_p999_latency_run_command},
      {"agent_status", agent_status_command},
      {"agent_lan_ips", agent_lan_ips_command},
      {"console_connect", console_connect_command},
      {"console_disconnect", console_disconnect_command},
      {"console_status", console_status_command},
      {"remote_ping", remote_mirror_command},
      {"remote_platform_info", remote_mirror_command},
      {"remote_radios_list", remote_mirror_command},
      {"remote_radios_refresh", remote_mirror_command},
      {"remote_stations_list", remote_mirror_command},
      {"remote_stations_create_batch", remote_mirror_command},
      {"remote_stations_destroy_all", remote_mirror_command},
      {"remote_traffic_start", remote_mirror_command},
      {"remote_traffic_stop", remote_mirror_command},
      {"remote_traffic_status", remote_mirror_command},
      {"remote_measure_snapshot", remote_mirror_command},
      {"remote_tests_list_builtin", remote_mirror_command},
      {"remote_tests_run", remote_mirror_command},
      {"remote_tests_cancel", remote_mirror_command},
      {"remote_tests_active", remote_mirror_command},
      {"remote_reports_list", remote_mirror_command},
      {"remote_baseline_run_one", remote_mirror_command},
      {"remote_baseline_run_all", remote_mirror_command},
      {"remote_baseline_results", remote_mirror_command},
      {"remote_criteria_run_one", remote_mirror_command},
      {"remote_criteria_run_all", remote_mirror_command},
      {"remote_criteria_results", remote_mirror_command},
  }};
  // The span views the static array, so it stays valid after return and every call sees the same
  // rows in the same order.
  return table;
}

}  // namespace brelqadin
