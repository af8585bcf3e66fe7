/*
 * Reads the JSON report of an iperf3 -J run and takes numbers out of it along fixed three-key
 * paths. A report is accepted only when it parses, holds no error member and has a non-empty end
 * object. The path readers turn every missing step or non-finite value into nothing.
 */
#include <cmath>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "test_engine/iperf3.hpp"

namespace brelqadin {

Result<nlohmann::json> read_iperf3_report(std::string_view out, std::string_view err) {
  // iperf3 may write its JSON to stderr, so stdout is used only when it holds an opening brace.
  const std::string_view text = out.find('{') != std::string_view::npos ? out : err;
  if (is_blank(text)) return fail("iperf3 produced no output");
  auto report = json::parse_value(text);
  if (!report) {
    // Quotes only the first line of the output, cut to at most 80 characters.
    return fail("iperf3 JSON parse: " + report.error() +
                " — output: " + utf8_prefix_chars(first_line(text), 80));
  }
  // iperf3 -J reports its own failures inside the report; the numbers of such a report are zeros of a run
  // that never happened.
  if (report->is_object()) {
    if (auto error = report->find("error"); error != report->end()) {
      return fail("iperf3 error: " + (error->is_string() ? error->get<std::string>() : json::dump(*error)));
    }
  }
  const auto end = report->is_object() ? report->find("end") : report->end();
  if (end == report->end() || !end->is_object() || end->empty())
    return fail("iperf3 report holds no results");
  return report;
}

std::optional<double> json_path_number(const nlohmann::json& report,
                                       const std::array<std::string_view, 3>& path) {
  const nlohmann::json* at = &report;
  for (auto key : path) {
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(key);
    if (it == at->end()) return std::nullopt;
    at = &*it;
  }
  // A number beyond the double range is refused here, where its value is taken.
  if (!at->is_number() || !std::isfinite(at->get<double>())) return std::nullopt;
  return at->get<double>();
}

double report_number(const nlohmann::json& report, const std::array<std::string_view, 3>& path) {
  return json_path_number(report, path).value_or(0.0);
}

std::optional<std::string> missing_udp_results(const nlohmann::json& report,
                                               std::initializer_list<std::string_view> judged) {
  auto has = [&](std::string_view name) {
    return json_path_number(report, {"end", "sum", name}).has_value();
  };
  // Every name in judged must also be present as a finite number; any gap gives the one fixed
  // message.
  bool complete = has("bits_per_second") && has("lost_percent");
  for (auto name : judged) complete = complete && has(name);
  if (complete) return std::nullopt;
  return std::string(kNoUdpResults);
}

}  // namespace brelqadin
