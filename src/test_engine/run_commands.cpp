#include "test_engine/test_commands.hpp"

namespace brelqadin {

boost::asio::awaitable<Answer> tests_list_builtin_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> tests_run_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> tests_cancel_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> tests_active_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> reports_list_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> reports_get_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> reports_export_command(Invocation) { co_return answer_error("not built yet"); }

}  // namespace brelqadin
