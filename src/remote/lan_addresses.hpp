#pragma once
// The agent's own non-loopback IP addresses, for the operator to pair a console with.

#include <string>
#include <vector>

#include "core/result.hpp"

namespace brelqadin {

// Every interface address but loopback, as text, sorted and without repeats.
Result<std::vector<std::string>> agent_lan_ips();

// The list rule on its own: drops 127.0.0.0/8 and ::1, sorts by text and removes repeats.
std::vector<std::string> lan_ip_list(std::vector<std::string> addresses);

}  // namespace brelqadin
