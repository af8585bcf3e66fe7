#pragma once
// The console's link commands and the remote_ mirrors: each mirror sends one agent method over the link
// and answers the agent's value unchanged.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/command.hpp"

namespace brelqadin {

struct RemoteMirror {
  enum class Arg { none, value, test_id };
  std::string_view command;
  Arg arg = Arg::none;
  std::string_view arg_key;  // the command's argument (value or test id)
  std::uint64_t secs = 20;
};

// Every mirror in command order; the method sent is the command's name without "remote_".
std::span<const RemoteMirror> remote_mirrors();

boost::asio::awaitable<Answer> console_connect_command(Invocation inv);
boost::asio::awaitable<Answer> console_disconnect_command(Invocation inv);
boost::asio::awaitable<Answer> console_status_command(Invocation inv);
// The handler of every remote_ command; finds its row by the command's name.
boost::asio::awaitable<Answer> remote_mirror_command(Invocation inv);

}  // namespace brelqadin
