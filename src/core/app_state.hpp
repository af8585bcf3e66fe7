#pragma once
// The one shared application state: the settings and one part per kind of state, each behind its own lock.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/guarded.hpp"
#include "remote/agent_links.hpp"
#include "remote/agent_server_status.hpp"
#include "remote/console_status.hpp"
#include "rig/monitor.hpp"
#include "rig/radio.hpp"
#include "rig/station.hpp"
#include "rig/traffic.hpp"
#include "test_engine/baseline_result.hpp"
#include "test_engine/criteria_result.hpp"
#include "test_engine/report.hpp"
#include "test_engine/test_run.hpp"

namespace brelqadin {

struct AppState {
  explicit AppState(Config cfg, bool settings_file_unusable = false)
      : config(std::move(cfg)), unusable_settings_file(settings_file_unusable) {}

  Guarded<Config> config;
  // Start-up found a settings file it could not use; the first save keeps it aside before replacing it.
  Guarded<bool> unusable_settings_file;
  Guarded<std::vector<Radio>> radios;
  StationState stations;
  Guarded<TrafficStatus> traffic;
  Guarded<MonitorStatus> monitor;
  Guarded<std::optional<TestRun>> active_run;
  Guarded<std::vector<Report>> reports;
  Guarded<std::map<std::string, BaselineResult>> baseline_store;
  Guarded<std::map<std::string, CriteriaResult>> criteria_store;
  Guarded<AgentServerStatus> agent_server_status;
  Guarded<AgentLinks> agent_links;
  Guarded<ConsoleClient> console_link;
  Guarded<ConsoleStatus> console_link_status;
};

using SharedState = std::shared_ptr<AppState>;

}  // namespace brelqadin
