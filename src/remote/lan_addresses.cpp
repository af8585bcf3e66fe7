/*
 * Reads the agent's interface addresses as text through getifaddrs, then filters, sorts and
 * deduplicates them with lan_ip_list.
 */
#include "remote/lan_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/settings_store.hpp"

namespace brelqadin {

std::vector<std::string> lan_ip_list(std::vector<std::string> addresses) {
  // Only the exact text ::1 and strings starting with 127. count as loopback; sorting first lets
  // unique remove every repeat.
  std::erase_if(addresses, [](const std::string& a) { return a == "::1" || a.starts_with("127."); });
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

Result<std::vector<std::string>> agent_lan_ips() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0)
    return fail("An error occurred executing the underlying strategy error.\n" + os_error_text(errno));
  // From here on, the list is freed on every return.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  std::vector<std::string> out;
  for (const ifaddrs* ifa = raw; ifa; ifa = ifa->ifa_next) {
    // An interface may list no address; those are skipped, as is any family other than IPv4 and
    // IPv6.
    if (!ifa->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    // The bare address: an IPv6 zone index is never written.
    if (ifa->ifa_addr->sa_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      // An address that inet_ntop cannot format is left out.
      if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) out.emplace_back(text);
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
      if (::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) out.emplace_back(text);
    }
  }
  return lan_ip_list(std::move(out));
}

}  // namespace brelqadin
