#pragma once
// The round-trip test: ten echo requests to the LAN receiver (or the fallback address) and their statistics.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "test_engine/criteria_result.hpp"

namespace brelqadin {

inline constexpr int kPingRequests = 10;

boost::asio::awaitable<CriteriaResult> basic_ping_rtt(Config config, std::string test_id);

// Round-trip times in milliseconds from "time=N" and "time<N" (counted as N/2) reply lines.
std::vector<double> parse_ping_rtts(std::string_view text);

// The verdict on the output of a finished ping run.
CriteriaResult ping_verdict(std::string_view test_id, std::string_view host, const std::string& output,
                            Instant started);

}  // namespace brelqadin
