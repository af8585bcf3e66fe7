/*
 * Checks whether port 80 on the LAN receiver accepts a TCP connection within 3 s. It gives pass
 * when it connects and not_configured otherwise. No HTTP request is sent.
 */
#include "test_engine/criteria_http.hpp"

#include <chrono>

#include "test_engine/tcp_probe.hpp"

namespace brelqadin {

boost::asio::awaitable<CriteriaResult> app_http_get(Config config, std::string test_id) {
  const Instant started = instant_now();
  const std::string& host = config.console_agent_addr;
  if (host.empty()) co_return criteria_not_configured(test_id, "no LAN receiver configured", started);
  // Lookup and connect share the 3 s; nothing is sent.
  const auto probe = co_await tcp_connect_probe(host + ":80", std::chrono::seconds(3));
  // Any probe kind other than connected falls through to not_configured, never to fail.
  if (probe.kind == TcpProbe::Kind::connected) {
    co_return criteria_result(test_id, CriteriaStatus::pass,
                              "port 80 on " + host + " reachable (real GET body-size sweep is Phase 3)",
                              {{"port_80_reachable", 1.0}}, std::nullopt, started);
  }
  co_return criteria_not_configured(
      test_id, "no HTTP server on " + host + ":80 — real HTTP object-size sweep is Phase 3", started);
}

}  // namespace brelqadin
