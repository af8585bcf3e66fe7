#pragma once
// iperf3 client runs against the LAN receiver and the reading of their JSON reports.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace brelqadin {

// Every iperf3 run of the system goes to this server port.
inline constexpr std::uint16_t kIperf3Port = 5201;

// Runs `iperf3 -c HOST -p PORT -J EXTRA...` and reads its report. A run that did not happen (iperf3's own
// "error" member, a report without results) is an error, never a report of zeros.
boost::asio::awaitable<Result<nlohmann::json>> run_iperf3(std::string host, std::uint16_t port,
                                                          std::vector<std::string> extra,
                                                          std::chrono::milliseconds timeout);

// The report in the captured outputs: stdout when it holds a '{', else stderr.
Result<nlohmann::json> read_iperf3_report(std::string_view out, std::string_view err);

// The number at report[a][b][c], or nothing when a step is missing or the value is not a number.
std::optional<double> json_path_number(const nlohmann::json& report,
                                       const std::array<std::string_view, 3>& path);

// The same, 0 when absent.
double report_number(const nlohmann::json& report, const std::array<std::string_view, 3>& path);

inline constexpr std::string_view kNoUdpResults = "iperf3 report holds no UDP results";
inline constexpr std::string_view kNoTcpResults = "iperf3 report holds no TCP results";

// "iperf3 report holds no UDP results" when end → sum lacks the rate, the loss or one of `judged` (the
// numbers a verdict rests on): zeros read from such a report would be a measurement that never happened.
std::optional<std::string> missing_udp_results(const nlohmann::json& report,
                                               std::initializer_list<std::string_view> judged = {});

}  // namespace brelqadin
