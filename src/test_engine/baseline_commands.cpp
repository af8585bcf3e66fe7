#include "test_engine/test_commands.hpp"

namespace brelqadin {

boost::asio::awaitable<Answer> baseline_run_one_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> baseline_run_all_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> baseline_results_command(Invocation) { co_return answer_error("not built yet"); }

}  // namespace brelqadin
