#pragma once
// The Wi-Fi link-rate test: the rate line of the network shell's interface listing.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "test_engine/criteria_result.hpp"

namespace brelqadin {

// Runs `netsh wlan show interfaces`; where that shell does not exist the run fails like any missing tool.
boost::asio::awaitable<CriteriaResult> basic_link_rate(std::string test_id);

// The verdict on the listing.
CriteriaResult link_rate_verdict(std::string_view test_id, const std::string& listing, Instant started);

}  // namespace brelqadin
