/*
 * Runs bq_drive as a child process set up as an agent, so that link tests can reach it over
 * loopback sockets and give it local commands through its standard input. The constructor writes
 * the settings file into a temporary data directory, starts the child, and starts two reader
 * threads. One thread splits standard output into event lines and answer lines; the other collects
 * standard error. Both append under the one mutex and wake the one condition variable, which
 * command and the wait methods sleep on. Other readings poll agent_status or read /proc on Linux.
 */
#include "support/agent_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace brelqadin::testing {
namespace {

bool can_bind(int type, std::uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Tries up to 200 random ports between 20,000 and 31,000. A port is kept only if it is free for
// TCP and for UDP, and port + 1 is free for UDP; the highest possible pair, 31,000 and 31,001,
// still fits in uint16_t.
std::uint16_t free_port_pair() {
  // Ports outside the ephemeral range, so a client socket never takes the agent's port meanwhile.
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 31000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(rng));
    if (can_bind(SOCK_STREAM, port) && can_bind(SOCK_DGRAM, port) && can_bind(SOCK_DGRAM, port + 1))
      return port;
  }
  throw std::runtime_error("no free port pair");
}

// A listen port of 0 makes the constructor pick one with free_port_pair.
Config AgentProcess::default_config() {
  Config c;
  c.role = Role::agent;
  c.agent_listen_addr = "127.0.0.1";
  c.agent_listen_port = 0;
  c.agent_pair_token = "3f9a0c1d7e2b";
  // The checks' LAN receiver: loopback, so no check ever pings the public fallback address.
  c.console_agent_addr = "127.0.0.1";
  return c;
}

AgentProcess::AgentProcess(Config config, std::map<std::string, std::string> env, bool wait_listening)
    : config_(std::move(config)) {
  // Role is forced to agent whatever the caller passed. The port is settled before the settings
  // file is written, so the file holds the port that port() reports.
  config_.role = Role::agent;
  if (config_.agent_listen_port == 0) config_.agent_listen_port = free_port_pair();
  write_file(data_.path() / "config.json", json::to_text(config_, true));
  // The child finds config.json through this variable, so the file must be written before the
  // spawn.
  env["BRELQADIN_DATA_DIR"] = data_.path().string();

  const Child child = spawn_child({BQ_DRIVE_PATH}, env);
  pid_ = child.pid;
  stdin_fd_ = child.in;
  // The readers start before the wait below, because wait_event only sees events that read_stdout
  // has already stored.
  out_thread_ = std::thread([this, fd = child.out] { read_stdout(fd); });
  err_thread_ = std::thread([this, fd = child.err] { read_stderr(fd); });
  if (wait_listening && !wait_event("\"listening\":true"))
    throw std::runtime_error("agent did not start: " + stderr_text());
}

AgentProcess::~AgentProcess() {
  ::close(stdin_fd_);
  // bq_drive exits at end of input; the agent's endless tasks do not hold it up.
  if (!process_ends_soon(pid_)) ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // The joins come last: the reader threads end when their pipes report end of stream or an error.
  out_thread_.join();
  err_thread_.join();
}

void AgentProcess::read_stdout(int fd) {
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    // Reads can end in the middle of a line, so text is kept in pending until a newline arrives.
    // Lines starting with {"event": go to events_ and all others to answers_. Text after the last
    // newline is not stored when the stream ends.
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      std::lock_guard lock(m_);
      (line.starts_with("{\"event\":") ? events_ : answers_).push_back(std::move(line));
      cv_.notify_all();
    }
  }
  ::close(fd);
}

void AgentProcess::read_stderr(int fd) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard lock(m_);
    stderr_.append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
}

std::string AgentProcess::command(const std::string& cmd, const std::string& args_json) {
  std::unique_lock lock(m_);
  // The answer count is taken before writing, so the answer is the first line added after it, at
  // index before. This needs commands to go one at a time. The lock is released during the write
  // so the reader threads can keep appending.
  const std::size_t before = answers_.size();
  lock.unlock();
  const std::string line = drive_line(cmd, args_json);
  if (::write(stdin_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("write to bq_drive");
  lock.lock();
  if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_.size() > before; }))
    throw std::runtime_error("no answer to " + cmd);
  return answers_[before];
}

std::uint32_t AgentProcess::connected_consoles() {
  auto v = json::parse_value(command("agent_status"));
  // The answer must parse and hold an "ok" member, otherwise this throws.
  if (!v || !v->contains("ok")) throw std::runtime_error("agent_status failed");
  return (*v)["ok"]["connected_consoles"].get<std::uint32_t>();
}

std::uint32_t AgentProcess::wait_consoles(std::uint32_t n) {
  std::uint32_t seen = connected_consoles();
  // Up to 1,000 polls 10 ms apart, roughly 10 s plus the time each command takes.
  for (int i = 0; i < 1000 && seen != n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = connected_consoles();
  }
  return seen;
}

std::vector<std::string> AgentProcess::events() const {
  std::lock_guard lock(m_);
  return events_;
}

std::string AgentProcess::stderr_text() const {
  std::lock_guard lock(m_);
  return stderr_;
}

namespace {

int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  // Counts matches that do not overlap, because the search resumes after each match; "aa" in
  // "aaaa" counts 2.
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace

bool AgentProcess::wait_stderr(const std::string& text, int times, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  // The count is taken again from all of standard error on each wake-up, so text written before
  // the call counts too.
  return cv_.wait_for(lock, timeout, [&] { return count_of(stderr_, text) >= times; });
}

bool AgentProcess::wait_event(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, [&] {
    // Any stored event matches, including events from before the call.
    for (const auto& e : events_)
      if (e.find(text) != std::string::npos) return true;
    return false;
  });
}

std::size_t AgentProcess::open_fds() const {
  std::size_t n = 0;
  // Counts the entries under /proc/<pid>/fd. Without an error_code, directory_iterator throws if
  // that directory cannot be opened.
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd"))
    ++n;
  return n;
}

std::size_t AgentProcess::running_children() const {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    int pid = 0;
    const auto name = e.path().filename().string();
    // Only entries with numeric names are processes; names such as "self" fail the sscanf and are
    // skipped.
    if (std::sscanf(name.c_str(), "%d", &pid) != 1) continue;
    const auto s = read_process_stat(pid);
    // Direct children of the agent count unless they are zombies, state 'Z'.
    if (s && s->parent == pid_ && s->state != 'Z') ++n;
  }
  return n;
}

namespace {

std::size_t status_kib(int pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
  return 0;
}

}  // namespace

std::size_t AgentProcess::rejections_told() const {
  const auto err = stderr_text();
  std::size_t n = 0;
  const std::string line = " rejected — bad or missing token\n";
  // Each single refusal line counts one, and each summary line adds its number. For example, two
  // single lines and "… 5 more rejected" give 7.
  for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++n;
  const std::regex summary("\\[agent\\] … ([0-9]+) more rejected\n");
  for (std::sregex_iterator it(err.begin(), err.end(), summary), end; it != end; ++it)
    n += std::stoul((*it)[1]);
  return n;
}

bool AgentProcess::wait_rejections(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // This polls every 20 ms instead of waiting on cv_, because the count comes from parsing a copy
  // of standard error.
  while (rejections_told() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// VmRSS is the current resident size and VmHWM its peak so far, both in KiB.
std::size_t AgentProcess::rss_kib() const { return status_kib(pid_, "VmRSS:"); }
std::size_t AgentProcess::peak_rss_kib() const { return status_kib(pid_, "VmHWM:"); }

}  // namespace brelqadin::testing
