#pragma once
// The 24 baseline preflight checks: which need hardware (answered at once), which run tools, ping the LAN
// receiver or connect to its iperf3 port.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "test_engine/baseline_result.hpp"

namespace brelqadin {

namespace asio = boost::asio;

struct AppState;

inline constexpr std::chrono::seconds kPingTimeout{8};
inline constexpr std::chrono::seconds kTcpConnectTimeout{3};
inline constexpr std::string_view kIperf3DownloadPage = "https://iperf.fr/iperf-download.php";

// Runs the check named by `test_id` on a copy of the settings; never fails and stores nothing.
asio::awaitable<BaselineResult> run_baseline_check(AppState& state, std::string test_id);

// Every baseline check of the catalogue in catalogue order, each stored as soon as it is done.
asio::awaitable<std::vector<BaselineResult>> run_all_baseline(AppState& state);

}  // namespace brelqadin
