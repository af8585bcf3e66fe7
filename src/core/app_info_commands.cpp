/*
 * Two core commands answer the build's version text and the platform description, each as one JSON
 * value.
 */
#include "core/app_commands.hpp"
#include "core/platform.hpp"

namespace brelqadin {

boost::asio::awaitable<Answer> app_version_command(Invocation) {
  co_return answer_value(std::string(kAppVersion));
}

boost::asio::awaitable<Answer> platform_info_command(Invocation) { co_return answer_value(platform_info()); }

}  // namespace brelqadin
