/*
 * Builds a /bin/sh script that unshare runs in a new network namespace. The script brings up
 * loopback, starts background services, waits for their ports, runs the program with the caller's
 * PATH, and then stops the services. The program's arguments become the script's positional
 * parameters, after "sh" as $0.
 */
#include "support/netns.hpp"

namespace brelqadin::testing {
namespace {

// Each embedded quote becomes '\'' (close, escaped quote, reopen); for example, it's becomes
// 'it'\''s'.
std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

std::string setup_script(const Netns& ns) {
  std::vector<std::string> background = ns.background;
  std::vector<std::uint16_t> ports = ns.wait_for_ports;
  if (ns.iperf3_server) {
    // iperf3 goes first in both lists, so port 5201 is waited for before any caller ports.
    background.insert(background.begin(), "exec iperf3 -s -p 5201");
    ports.insert(ports.begin(), 5201);
  }
  // The caller's PATH is saved before the switch to system directories and is restored only for
  // the final program.
  std::string s =
      "program_path=\"$PATH\"\n"
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
      "ip link set lo up || exit 97\n"
      "pids=\n";
  if (ns.dns_hangs) {
    // Queries routed into loopback to an address nobody has are dropped without an answer.
    s += "ip route add default dev lo || exit 97\n"
         "resolv=$(mktemp) || exit 97\n"
         "printf 'nameserver 10.77.0.1\\noptions timeout:30 attempts:1\\n' > \"$resolv\"\n"
         "mount --bind \"$resolv\" /etc/resolv.conf || exit 97\n"
         "rm -f \"$resolv\"\n";
  }
  for (const auto& cmd : background)
    s += "sh -c " + shell_quoted(cmd) + " </dev/null >/dev/null 2>&1 &\npids=\"$pids $!\"\n";
  s += "stop() { [ -n \"$pids\" ] && kill $pids 2>/dev/null; wait; }\n";
  for (auto port : ports) {
    const std::string p = std::to_string(port);
    // Up to 1000 tries with 10 ms sleeps give a service at least ten seconds before exit 98.
    s += "n=0\n"
         "until ss -Hltn 'sport = :" +
         p +
         "' | grep -q .; do\n"
         "  n=$((n+1)); if [ $n -gt 1000 ]; then stop; exit 98; fi; sleep 0.01\n"
         "done\n";
  }
  // rc keeps the program's exit code across stop(), so the caller sees that code and not the
  // kill's.
  s += "PATH=\"$program_path\" \"$@\"\nrc=$?\nstop\nexit $rc\n";
  return s;
}

}  // namespace

DriveResult run_in_netns(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& env, const Netns& ns) {
  // -m adds a private mount namespace, so the bind mount over /etc/resolv.conf stays inside it.
  std::vector<std::string> full{
      "/usr/bin/unshare", ns.dns_hangs ? "-nm" : "-n", "/bin/sh", "-c", setup_script(ns), "sh"};
  full.insert(full.end(), argv.begin(), argv.end());
  return run_program(full, input, env);
}

DriveResult run_drive_in_netns(const std::string& input, const std::map<std::string, std::string>& env,
                               const Netns& ns, const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv{BQ_DRIVE_PATH};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  return run_in_netns(argv, input, env, ns);
}

}  // namespace brelqadin::testing
