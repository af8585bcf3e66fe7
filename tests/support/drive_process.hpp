#pragma once
// A bq_drive process kept running while a test talks to it line by line: send a command, read its
// answer; event lines are kept aside. Used where a test needs two live programs at once (an agent and a
// console on loopback).
//
//   DriveProcess agent({{"BRELQADIN_DATA_DIR", dir}});
//   auto status = agent.call("agent_status");        // {"ok": ...} or {"err": ...} as JSON
//   agent.kill();                                     // SIGKILL, e.g. to drop a link mid-call

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brelqadin::testing {

class DriveProcess {
 public:
  // Standard error goes to `stderr_file` when one is given.
  explicit DriveProcess(const std::map<std::string, std::string>& env, const std::string& stderr_file = {},
                        const std::vector<std::string>& extra_args = {});
  ~DriveProcess();
  DriveProcess(const DriveProcess&) = delete;
  DriveProcess& operator=(const DriveProcess&) = delete;

  // Writes one command line.
  void send(const std::string& cmd, const std::string& args_json = "{}");
  // The next answer line ({"ok":…} or {"err":…}) as JSON; null when none comes within `wait`.
  nlohmann::json next_answer(std::chrono::milliseconds wait = std::chrono::seconds(60));
  // send + next_answer.
  nlohmann::json call(const std::string& cmd, const std::string& args_json = "{}",
                      std::chrono::milliseconds wait = std::chrono::seconds(60));
  // Event lines seen so far ({"event":…, "payload":…}), oldest first.
  std::vector<nlohmann::json> events();

  void kill();
  pid_t pid() const { return pid_; }

 private:
  // Reads output until one full line is buffered or the deadline passes.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<nlohmann::json> events_;
};

// Answer helpers for DriveProcess lines.
inline bool is_ok(const nlohmann::json& line) { return line.is_object() && line.contains("ok"); }
inline nlohmann::json ok_of(const nlohmann::json& line) {
  return is_ok(line) ? line["ok"] : nlohmann::json();
}
inline std::string err_of(const nlohmann::json& line) {
  return line.is_object() && line.contains("err") && line["err"].is_string() ? line["err"].get<std::string>()
                                                                             : std::string();
}

}  // namespace brelqadin::testing
