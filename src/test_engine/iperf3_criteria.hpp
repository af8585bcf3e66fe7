#pragma once
// The two single-measurement iperf3 tests: UDP load at an offered rate and TCP goodput.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "test_engine/criteria_result.hpp"

namespace brelqadin {

// `rate_mbps` is the offered UDP rate in Mbit/s.
boost::asio::awaitable<CriteriaResult> udp_iperf_criterion(Config config, std::string test_id,
                                                           std::uint32_t rate_mbps);
// `extra` are the test's iperf3 arguments; `test_secs` only sets the time-out (plus 10 s).
boost::asio::awaitable<CriteriaResult> tcp_iperf_criterion(Config config, std::string test_id,
                                                           std::vector<std::string> extra,
                                                           std::uint32_t test_secs);

// The verdicts on one report.
CriteriaResult udp_iperf_verdict(std::string_view test_id, std::uint32_t rate_mbps,
                                 const nlohmann::json& report, Instant started);
CriteriaResult tcp_iperf_verdict(std::string_view test_id, const nlohmann::json& report, Instant started);

}  // namespace brelqadin
