#pragma once
// A real agent for link tests: bq_drive started with a settings file of role agent on 127.0.0.1 and a
// free port (port + 1 free too, for the echo), kept running while the test talks to it over sockets.
//
//   AgentProcess agent;                       // waits until the listener is up
//   WsClient c = WsClient::connect(agent.port(), "/?token=" + agent.token());
//   agent.command("agent_status");            // a local command through bq_drive's stdin
//
// Local commands go one at a time; answers and events are told apart as bq_drive writes them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.hpp"
#include "support/test_support.hpp"

namespace brelqadin::testing {

// A TCP port on 127.0.0.1 that is free for TCP, with port + 1 free for UDP.
std::uint16_t free_port_pair();

class AgentProcess {
 public:
  // `config` is used as given apart from role (agent) and, when its port is 0, a free port. With
  // `wait_listening` the constructor waits for the start event and fails the test without it.
  explicit AgentProcess(Config config = default_config(), std::map<std::string, std::string> env = {},
                        bool wait_listening = true);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  static Config default_config();

  std::uint16_t port() const { return config_.agent_listen_port; }
  const std::string& token() const { return config_.agent_pair_token; }
  int pid() const { return pid_; }
  const std::filesystem::path& data_dir() const { return data_.path(); }
  // Processes the agent has started that still run (a tool mid-call).
  std::size_t running_children() const;

  // One local command; answers bq_drive's answer line ({"ok":...} or {"err":...}).
  std::string command(const std::string& cmd, const std::string& args_json = "{}");
  // `connected_consoles` from agent_status.
  std::uint32_t connected_consoles();
  // Polls agent_status until `connected_consoles` is n (up to 10 s); answers the last count seen.
  std::uint32_t wait_consoles(std::uint32_t n);

  std::vector<std::string> events() const;
  std::string stderr_text() const;
  // The waits below are for conditions; their time-outs only end a test that would hang, and allow for a
  // sanitizer build starting on a busy machine.
  // Waits up to `timeout` for `text` in standard error, counted `times` times.
  bool wait_stderr(const std::string& text, int times = 1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;
  // Refused handshakes told on standard error: a line each, or counted in a "… {n} more rejected" line.
  std::size_t rejections_told() const;
  // Waits up to `timeout` until at least `n` are told.
  bool wait_rejections(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;
  bool wait_event(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;

  // Open descriptors, resident memory and its peak so far (KiB) of the agent process.
  std::size_t open_fds() const;
  std::size_t rss_kib() const;
  std::size_t peak_rss_kib() const;

 private:
  void read_stdout(int fd);
  void read_stderr(int fd);

  Config config_;
  TempDir data_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  std::thread out_thread_, err_thread_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::string> answers_, events_;
  std::string stderr_;
};

}  // namespace brelqadin::testing
