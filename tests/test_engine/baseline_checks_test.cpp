// The baseline checks run in this process against fake and real tools.

#include "test_engine/baseline_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app_state.hpp"
#include "support/await.hpp"
#include "support/fake_tools.hpp"
#include "test_engine/builtin_test.hpp"

namespace brelqadin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = CriteriaStatus;
using testing::await_sync;
using testing::FakeTools;
using testing::ScopedPath;

// The marker the checks put where they cut evidence.
const std::string kEllipsis = "\xE2\x80\xA6";
// What the checks put in place of bytes that are not valid UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

// `line` repeated up to `bytes` bytes, the last one cut.
std::string repeated_lines(const std::string& line, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += line;
  // E.g. ("iperf 3.12\n", 800): 73 appends reach 803 bytes, cut to 800, which is 72 whole lines
  // and then "iperf 3.".
  return out.substr(0, bytes);
}

BaselineResult check(const std::string& id, Config config = {}) {
  // A fresh AppState per call keeps stored results and config from leaking between cases.
  AppState state{std::move(config)};
  // await_sync blocks until the check completes.
  return await_sync(run_baseline_check(state, id));
}

struct Expect {
  S status;
  std::string message;
  std::optional<std::string> evidence;
};

void expect_result(const BaselineResult& r, const std::string& id, const Expect& e,
                   const std::string& label) {
  EXPECT_EQ(r.test_id, id) << label;
  // Compared as text so that a mismatch prints readable statuses.
  EXPECT_EQ(to_text(r.status), to_text(e.status)) << label;
  EXPECT_EQ(r.message, e.message) << label;
  EXPECT_EQ(r.evidence, e.evidence) << label;
}

TEST(BaselineChecks, HardwareChecksAnswerAtOnce) {
  struct Case {
    std::string id;
    std::string ssid;
    S status;
    std::string message;
  };
  // The id, SSID, status and message columns show that an empty SSID means not configured while a
  // single space already counts as set, and that ids match exactly: upper case and the empty id
  // are unknown.
  const std::vector<Case> cases{
      {"bl_radio_primary_present", "", S::skip,
       "Radio detection requires Linux (nl80211). This host runs the UI only."},
      {"bl_radio_primary_driver", "", S::skip, "Driver inspection is Linux-only."},
      {"bl_radio_capabilities", "", S::skip, "Radio capability enumeration is Linux-only."},
      {"bl_radio_antenna_mask", "", S::skip, "Antenna mask query is Linux-only."},
      {"bl_radio_monitor_present", "", S::skip, "Monitor card check is Linux-only."},
      {"bl_rf_scan_returns", "", S::skip, "Active scan via iw is Linux-only."},
      {"bl_rf_noise_floor", "", S::skip, "Noise floor query is Linux-only."},
      {"bl_rf_channel_utilization", "", S::skip, "Channel-utilization query is Linux-only."},
      {"bl_rf_attenuator_responds", "", S::not_configured,
       "Programmable attenuator driver not implemented (Phase 3)."},
      {"bl_sta_create_vif", "", S::skip, "Virtual STA creation is Linux-only."},
      {"bl_sta_mac_programmable", "", S::skip, "MAC programming via iproute2 is Linux-only."},
      {"bl_sta_iw_version", "", S::skip, "iw is Linux-only."},
      {"bl_ap_visible_in_scan", "", S::not_configured, "no target SSID configured (Setup view sets it)"},
      {"bl_ap_visible_in_scan", " ", S::skip, "AP scan is Linux-only."},
      {"bl_ap_can_associate", "", S::not_configured, "no target SSID configured"},
      {"bl_ap_can_associate", "lab", S::skip,
       "Real STA association is Phase 2b — hardware-in-loop test on Linux rig."},
      {"bl_ap_dhcp_lease", "", S::skip, "DHCP lease check follows association — Phase 2b."},
      {"bl_ap_lan_pingable", "", S::skip, "Gateway ping follows DHCP — Phase 2b."},
      {"bl_ap_rssi_baseline", "", S::skip, "RSSI baseline follows association — Phase 2b."},
      {"bl_env_kernel_version", "", S::skip,
       "Kernel version check is Linux-only. Brelqadin Agent is designed for Linux; this host runs the UI."},
      {"bl_env_regulatory_domain", "", S::skip, "Regulatory-domain query is Linux-only."},
      {"nope", "", S::fail, "unknown baseline id: nope"},
      {"BL_RADIO_PRIMARY_PRESENT", "", S::fail, "unknown baseline id: BL_RADIO_PRIMARY_PRESENT"},
      {"", "", S::fail, "unknown baseline id: "},
  };
  // Every tool a check could start leaves a mark; these answers start none.
  FakeTools tools;
  const auto marks = tools.file("ran");
  // Each fake appends its own path to marks, so any start of any of them would create the file.
  for (const char* name : {"ping", "iperf3", "wpa_supplicant", "tcpdump", "tshark", "dumpcap", "netsh"})
    tools.add(name, "echo \"$0\" >> '" + marks.string() + "'");
  ScopedPath path(tools.path());
  for (const auto& c : cases) {
    Config config;
    config.target_ssid = c.ssid;
    const auto r = check(c.id, config);
    expect_result(r, c.id, {c.status, c.message, std::nullopt}, c.id + "/" + c.ssid);
  }
  // No fake ran, so every answer above came without starting a tool.
  EXPECT_FALSE(fs::exists(marks));
}

// Tool checks against scripts; an empty script means the tool is missing.
struct ToolCase {
  std::string label;
  std::string id;
  std::map<std::string, std::string> scripts;
  Expect expect;
};

void run_tool_cases(const std::vector<ToolCase>& cases) {
  for (const auto& c : cases) {
    // New fakes per case, so one case's scripts never reach the next; a tool left out of the map
    // is absent.
    FakeTools tools;
    for (const auto& [name, script] : c.scripts) tools.add(name, script);
    ScopedPath path(tools.path());
    expect_result(check(c.id), c.id, c.expect, c.label);
  }
}

TEST(BaselineToolChecks, WpaSupplicantVersion) {
  const std::string id = "bl_sta_wpa_supplicant";
  // The expected answers show that the message trims surrounding spaces and the trailing CR while
  // evidence keeps the raw output, that the name must be lower case, that stderr counts when
  // stdout is blank, and that a non-zero exit or the 3 s time-out warns but keeps what was
  // printed.
  run_tool_cases({
      {"missing", id, {}, {S::fail, "wpa_supplicant not on PATH", std::nullopt}},
      {"version line",
       id,
       {{"wpa_supplicant", "printf '  wpa_supplicant v2.10 \\r\\nCopyright (c)\\n'"}},
       {S::pass, "found: wpa_supplicant v2.10", "  wpa_supplicant v2.10 \r\nCopyright (c)\n"}},
      {"junk",
       id,
       {{"wpa_supplicant", "echo hello"}},
       {S::warn, "wpa_supplicant reported but couldn't parse version", "hello\n"}},
      {"case matters",
       id,
       {{"wpa_supplicant", "echo WPA_SUPPLICANT v2"}},
       {S::warn, "wpa_supplicant reported but couldn't parse version", "WPA_SUPPLICANT v2\n"}},
      {"version only on stderr",
       id,
       {{"wpa_supplicant", "echo ' '; echo 'wpa_supplicant v2.11' >&2"}},
       {S::pass, "found: wpa_supplicant v2.11", "wpa_supplicant v2.11\n"}},
      {"ran but failed",
       id,
       {{"wpa_supplicant", "echo 'wpa_supplicant v2.10'; exit 1"}},
       {S::warn, "wpa_supplicant found but failed to run (exit code: 1)", "wpa_supplicant v2.10\n"}},
      // A hung tool is there all the same: what it said before the time-out is the evidence.
      {"hung",
       id,
       {{"wpa_supplicant", "echo 'wpa_supplicant v2.10'; exec sleep 600"}},
       {S::warn, "wpa_supplicant found but failed to run (timed out after 3s)", "wpa_supplicant v2.10\n"}},
  });
}

TEST(BaselineToolChecks, Iperf3Version) {
  const std::string id = "bl_traffic_iperf3";
  std::string long_line = "iperf 3";
  // long_line is 7 + 1000 * 2 = 2007 bytes; the expected evidence keeps 799 (7 + 396 two-byte
  // pieces) plus the marker, because an 800-byte cut would split a piece, while the message keeps
  // the whole line.
  for (int i = 0; i < 1000; ++i) long_line += "\xC3\xA9";
  // Unlike wpa_supplicant, the version line matches in any case; 9,000,000 bytes exceed 8 MiB
  // (8,388,608) and warn, with evidence cut to 800 bytes as traced in repeated_lines.
  run_tool_cases({
      {"missing",
       id,
       {},
       {S::fail, "iperf3 not on PATH — install from https://iperf.fr/iperf-download.php", {}}},
      {"version line",
       id,
       {{"iperf3", "echo 'iperf 3.12 (cJSON 1.7.15)'; echo 'Linux host'"}},
       {S::pass, "found: iperf 3.12 (cJSON 1.7.15)", "iperf 3.12 (cJSON 1.7.15)\nLinux host\n"}},
      {"any case", id, {{"iperf3", "echo 'IPERF 3.1'"}}, {S::pass, "found: IPERF 3.1", "IPERF 3.1\n"}},
      {"no version line",
       id,
       {{"iperf3", "echo 'version 3'"}},
       {S::warn, "iperf3 reported but version line missing", "version 3\n"}},
      {"silent", id, {{"iperf3", "exit 0"}}, {S::warn, "iperf3 reported but version line missing", {}}},
      {"broken install",
       id,
       {{"iperf3",
         "echo 'iperf3: error while loading shared libraries: libiperf.so.0: cannot open shared object file' "
         ">&2;"
         " exit 127"}},
       {S::warn, "iperf3 found but failed to run (exit code: 127)",
        "iperf3: error while loading shared libraries: libiperf.so.0: cannot open shared object file\n"}},
      {"killed",
       id,
       {{"iperf3", "echo 'iperf 3.12'; kill -9 $$"}},
       {S::warn, "iperf3 found but failed to run (signal: 9)", "iperf 3.12\n"}},
      {"output beyond 8 MiB",
       id,
       {{"iperf3", "yes 'iperf 3.12' | head -c 9000000"}},
       {S::warn, "iperf3 found but failed to run (output was larger than 8 MiB)",
        repeated_lines("iperf 3.12\n", 800) + kEllipsis}},
      {"invalid UTF-8",
       id,
       {{"iperf3", "printf 'iperf 3.\\377\\n'"}},
       {S::pass, "found: iperf 3." + kReplacement, "iperf 3." + kReplacement + "\n"}},
      {"long output cut on a character boundary",
       id,
       {{"iperf3", "printf '" + long_line + "'"}},
       {S::pass, "found: " + long_line, long_line.substr(0, 799) + kEllipsis}},
  });
}

TEST(BaselineToolChecks, CaptureToolsInOrder) {
  const std::string id = "bl_traffic_capture_tools";
  auto fake = [](const std::string& version) {
    // Each fake echoes its arguments between brackets, so the message shows the flags the check
    // passes (-v for tshark and dumpcap, --version for tcpdump), and touches "<tool>.ran" to mark
    // that it was started.
    return "echo '" + version + " [' \"$@\" ']'; echo 'libpcap'; touch \"$0.ran\"";
  };
  const std::string none =
      "no capture tool found (tshark / dumpcap / tcpdump) — monitor-card capture unavailable";
  // The search order is tshark, dumpcap, tcpdump; a blank, failing or hung tool is passed over
  // when a later one answers, and a lone broken tool warns with its own error.
  run_tool_cases({
      {"none", id, {}, {S::warn, none, std::nullopt}},
      {"tshark first",
       id,
       {{"tshark", fake("TShark 4.0")}, {"tcpdump", fake("tcpdump 4")}},
       {S::pass, "tshark available: TShark 4.0 [ -v ]", "TShark 4.0 [ -v ]\nlibpcap\n"}},
      {"blank tshark, then dumpcap",
       id,
       {{"tshark", "echo '   '"}, {"dumpcap", fake("Dumpcap 4.0")}},
       {S::pass, "dumpcap available: Dumpcap 4.0 [ -v ]", "Dumpcap 4.0 [ -v ]\nlibpcap\n"}},
      {"only tcpdump",
       id,
       {{"tcpdump", fake("tcpdump version 4.99.3")}},
       {S::pass, "tcpdump available: tcpdump version 4.99.3 [ --version ]",
        "tcpdump version 4.99.3 [ --version ]\nlibpcap\n"}},
      {"broken tshark is skipped",
       id,
       {{"tshark", "echo 'tshark: broken' >&2; exit 2"}, {"tcpdump", fake("tcpdump 4")}},
       {S::pass, "tcpdump available: tcpdump 4 [ --version ]", "tcpdump 4 [ --version ]\nlibpcap\n"}},
      {"only a broken tool",
       id,
       {{"tshark", "echo 'tshark: broken' >&2; exit 2"}},
       {S::warn, "tshark found but failed to run (exit code: 2)", "tshark: broken\n"}},
      {"hung tshark is skipped",
       id,
       {{"tshark", "exec sleep 600"}, {"tcpdump", fake("tcpdump 4")}},
       {S::pass, "tcpdump available: tcpdump 4 [ --version ]", "tcpdump 4 [ --version ]\nlibpcap\n"}},
  });
  // The first tool that answers ends the search.
  FakeTools tools;
  tools.add("tshark", fake("TShark"));
  tools.add("dumpcap", fake("Dumpcap"));
  tools.add("tcpdump", fake("tcpdump"));
  ScopedPath path(tools.path());
  EXPECT_EQ(check(id).status, S::pass);
  // Only tshark's mark exists, so neither dumpcap nor tcpdump was started.
  EXPECT_TRUE(fs::exists(tools.path() + "/tshark.ran"));
  EXPECT_FALSE(fs::exists(tools.path() + "/dumpcap.ran"));
  EXPECT_FALSE(fs::exists(tools.path() + "/tcpdump.ran"));
}

TEST(BaselineToolChecks, RealToolsAreFound) {
  FakeTools tools;
  // Links the host's installed tools, so this test needs all three on the machine.
  tools.link_real("wpa_supplicant");
  tools.link_real("iperf3");
  tools.link_real("tcpdump");
  ScopedPath path(tools.path());
  const auto wpa = check("bl_sta_wpa_supplicant");
  EXPECT_EQ(wpa.status, S::pass);
  // rfind with position 0 returning 0 means the message starts with the prefix.
  EXPECT_EQ(wpa.message.rfind("found: wpa_supplicant v", 0), 0u) << wpa.message;
  const auto iperf = check("bl_traffic_iperf3");
  EXPECT_EQ(iperf.status, S::pass);
  EXPECT_EQ(iperf.message.rfind("found: iperf 3.", 0), 0u) << iperf.message;
  const auto capture = check("bl_traffic_capture_tools");
  EXPECT_EQ(capture.status, S::pass);
  EXPECT_EQ(capture.message.rfind("tcpdump available: tcpdump version ", 0), 0u) << capture.message;
  ASSERT_TRUE(capture.evidence);
}

// A fake ping that records its arguments and prints the given script's output.
Config receiver(const std::string& host) {
  Config c;
  // The address the ping check targets, as the argument checks below show.
  c.console_agent_addr = host;
  return c;
}

TEST(BaselinePingCheck, JudgesTheAverageOfParsedReplies) {
  struct Case {
    std::string label;
    std::string script;
    Expect expect;
  };
  const std::string h = "10.1.2.3";
  // replies builds script lines that print ping replies; text builds the stdout those lines
  // produce.
  auto replies = [](std::initializer_list<const char*> times) {
    std::string s;
    for (const char* t : times)
      s += "echo '64 bytes from 10.1.2.3: icmp_seq=1 ttl=64 time=" + std::string(t) + "'\n";
    return s;
  };
  auto text = [](std::initializer_list<const char*> times) {
    std::string s;
    for (const char* t : times)
      s += "64 bytes from 10.1.2.3: icmp_seq=1 ttl=64 time=" + std::string(t) + "\n";
    return s;
  };
  // The thresholds traced: 4.99 is shown as 5.0 but passes, so judging uses the unrounded average;
  // (4 + 6) / 2 = 5 warns and 30 fails, so each bound belongs to the worse status; NaN fails, and
  // "time<1ms" is not parsed at all.
  const std::vector<Case> cases{
      {"fast",
       replies({"1.0 ms", "2.0 ms", "3.0 ms"}),
       {S::pass, "ping 10.1.2.3: 2.0 ms avg over 3 replies", text({"1.0 ms", "2.0 ms", "3.0 ms"})}},
      {"just under 5",
       replies({"4.99 ms"}),
       {S::pass, "ping 10.1.2.3: 5.0 ms avg over 1 replies", text({"4.99 ms"})}},
      {"exactly 5",
       replies({"4 ms", "6 ms"}),
       {S::warn, "ping 10.1.2.3: 5.0 ms avg over 2 replies", text({"4 ms", "6 ms"})}},
      {"exactly 30",
       replies({"30.0 ms"}),
       {S::fail, "ping 10.1.2.3: 30.0 ms avg over 1 replies", text({"30.0 ms"})}},
      {"not a number",
       replies({"nan ms"}),
       {S::fail, "ping 10.1.2.3: NaN ms avg over 1 replies", text({"nan ms"})}},
      {"windows lines",
       "printf 'Reply from 10.1.2.3: bytes=32 time=12ms TTL=57\\r\\n'",
       {S::warn, "ping 10.1.2.3: 12.0 ms avg over 1 replies",
        "Reply from 10.1.2.3: bytes=32 time=12ms TTL=57\r\n"}},
      {"replies under a millisecond",
       "echo 'Reply from 10.1.2.3: bytes=32 time<1ms TTL=128'",
       {S::fail, "ping 10.1.2.3 — no responses parsed", "Reply from 10.1.2.3: bytes=32 time<1ms TTL=128\n"}},
      {"replies on stderr",
       "echo ' '; echo 'x time=1 ms' >&2",
       {S::pass, "ping 10.1.2.3: 1.0 ms avg over 1 replies", "x time=1 ms\n"}},
      {"non-zero exit",
       "echo 'PING 10.1.2.3'; echo 'ping: sendmsg: Operation not permitted' >&2; exit 1",
       {S::fail, "ping 10.1.2.3 failed",
        "ping exited exit code: 1 — ping: sendmsg: Operation not permitted"}},
      {"non-zero exit, stdout only",
       "printf 'PING 10.1.2.3\\r\\nmore\\n'; exit 2",
       {S::fail, "ping 10.1.2.3 failed", "ping exited exit code: 2 — PING 10.1.2.3"}},
      // Replies cut off by the capture limit are no measurement.
      {"output beyond 8 MiB",
       "yes '64 bytes from 10.1.2.3: icmp_seq=1 ttl=64 time=1.0 ms' | head -c 9000000",
       {S::fail, "ping 10.1.2.3 failed", "ping output was larger than 8 MiB"}},
      {"killed",
       replies({"1 ms"}) + "kill -9 $$",
       {S::fail, "ping 10.1.2.3 failed",
        "ping exited signal: 9 — 64 bytes from 10.1.2.3: icmp_seq=1 ttl=64 time=1 ms"}},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    // The fake first writes its arguments, each followed by '|', to ping.args and then runs the
    // case's script.
    tools.add("ping", "printf '%s|' \"$@\" > \"$0.args\"\n" + c.script);
    ScopedPath path(tools.path());
    expect_result(check("bl_traffic_lan_ping", receiver(h)), "bl_traffic_lan_ping", c.expect, c.label);
    // Every case, failures included, calls ping with -c 3, -W 1.5, then "--" so the host can never
    // be read as an option.
    EXPECT_EQ(testing::read_file(tools.file("ping.args")), "-c|3|-W|1.5|--|10.1.2.3|") << c.label;
  }
}

TEST(BaselinePingCheck, HostsAreUsedAsWrittenAndNeverAsOptions) {
  FakeTools tools;
  tools.add("ping", "printf '%s|' \"$@\" > \"$0.args\"; echo 'time=1ms'");
  ScopedPath path(tools.path());

  // No LAN receiver: the fallback address, which the fake answers for.
  auto r = check("bl_traffic_lan_ping");
  // With no receiver address the check pings 8.8.8.8.
  EXPECT_EQ(r.message, "ping 8.8.8.8: 1.0 ms avg over 1 replies");
  EXPECT_EQ(testing::read_file(tools.file("ping.args")), "-c|3|-W|1.5|--|8.8.8.8|");

  r = check("bl_traffic_lan_ping", receiver(" 10.0.0.1"));
  // A leading space is kept, both in the message and in the argument ping receives.
  EXPECT_EQ(r.message, "ping  10.0.0.1: 1.0 ms avg over 1 replies");
  EXPECT_EQ(testing::read_file(tools.file("ping.args")), "-c|3|-W|1.5|--| 10.0.0.1|");

  // Removed so that the existence check below proves the refused host never started ping.
  fs::remove(tools.file("ping.args"));
  r = check("bl_traffic_lan_ping", receiver("-f"));
  expect_result(r, "bl_traffic_lan_ping",
                {S::fail, "ping -f failed",
                 "refused host \"-f\": a host beginning with \"-\" would be read as an option"},
                "option-like host");
  EXPECT_FALSE(fs::exists(tools.file("ping.args")));
}

TEST(BaselinePingCheck, MissingPing) {
  FakeTools tools;
  ScopedPath path(tools.path());
  // With no ping among the fakes, the evidence carries the spawn error with the OS message and
  // code.
  expect_result(
      check("bl_traffic_lan_ping", receiver("127.0.0.1")), "bl_traffic_lan_ping",
      {S::fail, "ping 127.0.0.1 failed", "spawn ping failed: No such file or directory (os error 2)"},
      "missing");
}

TEST(BaselinePingCheck, HangingPingIsCutAtEightSeconds) {
  FakeTools tools;
  // The fake records its own pid and that of a background sleep, prints one reply, then waits on
  // the sleep indefinitely.
  tools.add("ping", "echo $$ > \"$0.pids\"; sleep 600 & echo $! >> \"$0.pids\"; echo 'time=1ms'; wait");
  ScopedPath path(tools.path());
  expect_result(check("bl_traffic_lan_ping", receiver("127.0.0.1")), "bl_traffic_lan_ping",
                {S::fail, "ping 127.0.0.1 failed", "ping timed out after 8s"}, "hang");
  std::ifstream in(tools.file("ping.pids"));
  int n = 0;
  // Both recorded processes must end within about 10 s, so the 8 s cut stops the background sleep
  // as well, not only ping.
  for (pid_t pid; in >> pid; ++n) EXPECT_TRUE(testing::process_ends_soon(pid)) << pid;
  // Exactly two pids were recorded, so none of the checks above passed vacuously.
  EXPECT_EQ(n, 2);
}

TEST(BaselinePingCheck, RealPingOnLoopback) {
  // Runs the host's real ping over IPv4 and IPv6 loopback.
  for (const std::string host : {"127.0.0.1", "::1"}) {
    const auto r = check("bl_traffic_lan_ping", receiver(host));
    EXPECT_EQ(r.status, S::pass) << r.message << "\n" << r.evidence.value_or("");
    const std::string prefix = "ping " + host + ": ";
    EXPECT_EQ(r.message.rfind(prefix, 0), 0u) << r.message;
    EXPECT_NE(r.message.find(" ms avg over 3 replies"), std::string::npos) << r.message;
    ASSERT_TRUE(r.evidence);
    EXPECT_NE(r.evidence->find("bytes from " + host), std::string::npos);
  }
}

TEST(BaselineRunAll, RunsEveryCatalogueCheckInOrderAndStoresEach) {
  FakeTools tools;  // fast fakes only: nothing hangs, nothing leaves the host
  tools.add("ping", "echo 'time=1ms'");
  tools.add("iperf3", "echo 'iperf 3.12'");
  ScopedPath path(tools.path());
  AppState state{Config{}};
  // A result stored before the run, under an id outside the catalogue.
  store_baseline_result(state, baseline_result("older", S::pass, "kept", std::nullopt, instant_now()));
  const auto results = await_sync(run_all_baseline(state));
  std::vector<std::string> expected;
  // The expected order is the catalogue's baseline section, in its own order.
  for (const auto& t : builtin_tests())
    if (t.section == TestSection::baseline) expected.push_back(t.id);
  std::vector<std::string> got;
  for (const auto& r : results) got.push_back(r.test_id);
  EXPECT_EQ(got, expected);
  const auto stored = baseline_results_collect(state);
  EXPECT_EQ(stored.size(), 25u);
  for (const auto& r : results) {
    const auto it =
        std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s.test_id == r.test_id; });
    ASSERT_NE(it, stored.end());
    // Each returned result must be stored with equal fields.
    EXPECT_EQ(*it, r);
  }
  EXPECT_EQ(results[13].message, "found: iperf 3.12");
  EXPECT_EQ(results[14].message, "ping 8.8.8.8: 1.0 ms avg over 1 replies");
  EXPECT_EQ(results[15].status, S::not_configured);
}

}  // namespace
}  // namespace brelqadin
