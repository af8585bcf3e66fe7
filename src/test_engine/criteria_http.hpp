#pragma once
// The HTTP reachability test: a TCP connection to port 80 of the LAN receiver.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/config.hpp"
#include "test_engine/criteria_result.hpp"

namespace brelqadin {

boost::asio::awaitable<CriteriaResult> app_http_get(Config config, std::string test_id);

}  // namespace brelqadin
