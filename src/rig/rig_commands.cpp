#include "rig/rig_commands.hpp"

namespace brelqadin {

boost::asio::awaitable<Answer> radios_list_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> radios_refresh_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> stations_list_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> stations_create_batch_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> stations_destroy_all_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> traffic_start_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> traffic_stop_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> traffic_status_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> measure_snapshot_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> monitor_start_command(Invocation) { co_return answer_error("not built yet"); }
boost::asio::awaitable<Answer> monitor_stop_command(Invocation) { co_return answer_error("not built yet"); }

}  // namespace brelqadin
