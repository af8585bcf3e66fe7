/*
 * Runs the network shell's interface listing and reports the Wi-Fi rate line from it.
 * basic_link_rate only runs the tool and handles its failure. link_rate_verdict only scans the
 * text, so it can be called on a saved listing.
 */
#include "test_engine/criteria_link_rate.hpp"

#include <chrono>

#include "core/text.hpp"
#include "test_engine/run_tool.hpp"

namespace brelqadin {

// The first line that mentions a receive or transmit rate wins, and it is quoted trimmed. The full
// listing is kept as evidence, cut at 1200 bytes. A listing with no such line gives warn, not
// fail.
CriteriaResult link_rate_verdict(std::string_view test_id, const std::string& listing, Instant started) {
  for (auto line : text_lines(listing)) {
    if (line.find("Receive rate") != std::string_view::npos ||
        line.find("Transmit rate") != std::string_view::npos) {
      return criteria_result(test_id, CriteriaStatus::pass,
                             "current Wi-Fi rate: " + std::string(trim_white(line)), {}, listing, started);
    }
  }
  return criteria_result(test_id, CriteriaStatus::warn,
                         "netsh reported no Wi-Fi interface — is Wi-Fi enabled?", {}, listing, started);
}

boost::asio::awaitable<CriteriaResult> basic_link_rate(std::string test_id) {
  const Instant started = instant_now();
  // Named first: g++ 12 miscompiles a braced list of literals inside a co_await expression.
  std::vector<std::string> args{"wlan", "show", "interfaces"};
  auto output = co_await run_tool("netsh", std::move(args), std::chrono::seconds(3));
  // A run_tool error gives fail with no evidence, since there is no listing to keep.
  if (!output) {
    co_return criteria_result(test_id, CriteriaStatus::fail, "netsh failed: " + output.error(), {},
                              std::nullopt, started);
  }
  co_return link_rate_verdict(test_id, output->out, started);
}

}  // namespace brelqadin
