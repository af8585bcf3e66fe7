// The agent's UDP echo answers each datagram when it arrives, not when the next one comes: the real
// agent (bq_drive with role agent) on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/agent_process.hpp"
#include "support/ws_client.hpp"

namespace brelqadin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The descriptor of process `pid` holding the UDP socket bound to `port`, or -1.
int udp_socket_fd(int pid, std::uint16_t port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  for (const char* table : {"/net/udp", "/net/udp6"}) {
    std::ifstream in(proc + table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
      fields >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
        inodes.insert("socket:[" + inode + "]");
    }
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
    const auto target = fs::read_symlink(e.path(), ec);
    if (!ec && inodes.contains(target.string())) return std::stoi(e.path().filename().string());
  }
  return -1;
}

// Descriptors that an epoll set of process `pid` watches.
std::set<int> epoll_watched(int pid) {
  std::set<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("tfd:")) continue;
      std::istringstream fields(line.substr(4));
      int fd = -1;
      if (fields >> fd) out.insert(fd);
    }
  }
  return out;
}

TEST(AgentUdpEcho, SocketBelongsToNoEventLoop) {
  // A thread blocked in a receive on a socket that an edge-triggered epoll set also watches can lose
  // the wake-up to the epoll waiter: the datagram then waits for the next one.
  testing::AgentProcess agent;
  const int fd = udp_socket_fd(agent.pid(), static_cast<std::uint16_t>(agent.port() + 1));
  ASSERT_GE(fd, 0);
  const auto watched = epoll_watched(agent.pid());
  ASSERT_FALSE(watched.empty());  // the runtime's own set is there to be seen
  EXPECT_FALSE(watched.contains(fd)) << "echo socket " << fd << " is in an epoll set";
}

TEST(AgentUdpEcho, AnswersSparseDatagramsBeforeTheNextIsSent) {
  // Each echo must come within 1 s although the next datagram follows only 3 s later: an echo held
  // until the next arrival misses its bound by seconds, whatever the machine's load.
  testing::AgentProcess agent;
  const auto echo = static_cast<std::uint16_t>(agent.port() + 1);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(3s);
    const std::string payload = "sparse-datagram-" + std::to_string(i);
    const auto back = testing::udp_exchange(echo, payload, 1000ms);
    ASSERT_TRUE(back) << "datagram " << i << " not answered within 1 s";
    EXPECT_EQ(back->bytes, payload);
  }
}

}  // namespace
}  // namespace brelqadin
