#pragma once
// Commands of the application core: version, platform, settings, role and pairing token.

#include "core/command.hpp"

namespace brelqadin {

boost::asio::awaitable<Answer> app_version_command(Invocation inv);
boost::asio::awaitable<Answer> platform_info_command(Invocation inv);
boost::asio::awaitable<Answer> config_get_command(Invocation inv);
boost::asio::awaitable<Answer> config_set_command(Invocation inv);
boost::asio::awaitable<Answer> role_get_command(Invocation inv);
boost::asio::awaitable<Answer> role_set_command(Invocation inv);
boost::asio::awaitable<Answer> role_default_command(Invocation inv);
boost::asio::awaitable<Answer> pair_token_rotate_command(Invocation inv);

inline constexpr std::string_view kAppVersion = BRELQADIN_VERSION;

}  // namespace brelqadin
