#include "test_engine/iperf3.hpp"

#include "test_engine/run_tool.hpp"

namespace brelqadin {

boost::asio::awaitable<Result<nlohmann::json>> run_iperf3(std::string host, std::uint16_t port,
                                                          std::vector<std::string> extra,
                                                          std::chrono::milliseconds timeout) {
  // The host is the argument of -c, so a host beginning with '-' cannot be read as an option.
  std::vector<std::string> args{"-c", std::move(host), "-p", std::to_string(port), "-J"};
  for (auto& a : extra) args.push_back(std::move(a));
  auto output = co_await run_tool("iperf3", std::move(args), timeout);
  if (!output) co_return fail(output.error());
  co_return read_iperf3_report(output->out, output->err);
}

}  // namespace brelqadin
