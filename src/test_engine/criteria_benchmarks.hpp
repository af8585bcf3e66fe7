#pragma once
// The iperf3 UDP sweeps and the RFC-style benchmarks of the criteria tests.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/result.hpp"
#include "test_engine/criteria_result.hpp"

namespace brelqadin {

// One run of a sweep: the datagram size or offered rate it ran with and what iperf3 answered.
struct SweepStep {
  std::uint32_t value;
  Result<nlohmann::json> report;
};

boost::asio::awaitable<CriteriaResult> udp_packet_size_sweep(Config config, std::string test_id);
boost::asio::awaitable<CriteriaResult> rfc_forwarding_rate(Config config, std::string test_id);
boost::asio::awaitable<CriteriaResult> rfc_frame_loss(Config config, std::string test_id);
boost::asio::awaitable<CriteriaResult> rfc_latency(Config config, std::string test_id);
boost::asio::awaitable<CriteriaResult> rfc_back_to_back(Config config, std::string test_id);

// The verdicts on what the runs answered.
CriteriaResult packet_size_sweep_verdict(std::string_view test_id, const std::vector<SweepStep>& steps,
                                         Instant started);
CriteriaResult forwarding_rate_verdict(std::string_view test_id, const std::vector<SweepStep>& steps,
                                       Instant started);
CriteriaResult frame_loss_verdict(std::string_view test_id, const Result<nlohmann::json>& report,
                                  Instant started);
CriteriaResult latency_verdict(std::string_view test_id, const Result<nlohmann::json>& report,
                               Instant started);
CriteriaResult back_to_back_verdict(std::string_view test_id, const Result<nlohmann::json>& report,
                                    Instant started);

}  // namespace brelqadin
