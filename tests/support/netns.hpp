#pragma once
// Running a program inside a fresh private network namespace (loopback up), optionally with a real
// `iperf3 -s` listening on port 5201, so tests can use fixed ports without colliding with anything.
// Needs the rights of `unshare -n` (root here).
//
//   Netns ns;                                   // iperf3 -s on port 5201, all loopback addresses
//   auto r = run_drive_in_netns(input, env, ns);
//   run_drive_in_netns(input, env, Netns::bare());   // nothing listening
//   Netns web;                                       // iperf3 plus a server of your own
//   web.background = {"my-server --port 80"};
//   web.wait_for_ports = {80};
//
// The program runs with the caller's environment plus `env`; the namespace set-up uses the system PATH.
// Background services are started with stdio on /dev/null and stopped when the program ends.
// Exit code 97: loopback could not be brought up; 98: a port in wait_for_ports never started listening.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace brelqadin::testing {

struct Netns {
  bool iperf3_server = true;                  // `iperf3 -s -p 5201`, waited for before the program runs
  std::vector<std::string> background;        // further shell commands started in the background
  std::vector<std::uint16_t> wait_for_ports;  // TCP ports that must be listening before the program runs
  // Name lookups through DNS never answer (a private /etc/resolv.conf names a server whose packets
  // vanish); /etc/hosts still works.
  bool dns_hangs = false;

  // Loopback only, nothing listening.
  static Netns bare() {
    Netns ns;
    ns.iperf3_server = false;
    return ns;
  }
};

DriveResult run_in_netns(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& env = {}, const Netns& ns = {});

// bq_drive inside the namespace.
DriveResult run_drive_in_netns(const std::string& input, const std::map<std::string, std::string>& env = {},
                               const Netns& ns = {}, const std::vector<std::string>& extra_args = {});

}  // namespace brelqadin::testing
