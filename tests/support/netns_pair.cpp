#include "support/netns_pair.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/runtime.hpp"
#include "support/test_support.hpp"

namespace brelqadin::testing {
namespace {

DriveResult shell(const std::string& script) {
  return run_program({"/bin/sh", "-c", "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n" + script}, "");
}

}  // namespace

NetnsPair::NetnsPair(const std::vector<std::string>& more_far_addresses) {
  const std::string id = std::to_string(::getpid());
  near_ = "bq-near-" + id;
  far_ = "bq-far-" + id;
  std::string script =
      "set -e\n"
      "ip netns add " +
      near_ +
      "\n"
      "ip netns add " +
      far_ +
      "\n"
      "ip -n " +
      far_ + " link add bqf" + id + " type veth peer name bqn" + id + " netns " + near_ +
      "\n"
      "ip -n " +
      far_ + " addr add " + kFar + "/24 dev bqf" + id + "\n";
  for (const auto& a : more_far_addresses)
    script += "ip -n " + far_ + " addr add " + a + "/24 dev bqf" + id + "\n";
  script += "ip -n " + near_ + " addr add " + kNear + "/24 dev bqn" + id + "\n" + "ip -n " + far_ +
            " link set lo up\n"
            "ip -n " +
            near_ +
            " link set lo up\n"
            "ip -n " +
            far_ + " link set bqf" + id +
            " up\n"
            "ip -n " +
            near_ + " link set bqn" + id + " up\n";
  const auto r = shell(script);
  if (r.exit_code != 0) error_ = "namespace set-up failed: " + r.err;
}

NetnsPair::~NetnsPair() {
  shell("ip netns del " + near_ + " 2>/dev/null; ip netns del " + far_ + " 2>/dev/null; true");
}

bool NetnsPair::near_sysctl(const std::string& key, const std::string& value) {
  return shell("ip netns exec " + near_ + " sysctl -qw '" + key + "=" + value + "'").exit_code == 0;
}

void NetnsPair::run_in(const std::string& name, const std::function<void()>& work) {
  // The runtime makes its workers on first use, in the namespace of the thread that uses it: `work` may be
  // that first use, and every later test of the process would then run its tasks in here.
  runtime();
  const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int there = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (home < 0 || there < 0 || ::setns(there, CLONE_NEWNET) != 0) {
    error_ = "cannot enter " + name + ": " + std::strerror(errno);
  } else {
    struct Back {
      int home;
      ~Back() {
        // A thread left in the wrong namespace would run every later test there.
        if (::setns(home, CLONE_NEWNET) != 0) std::abort();
      }
    } back{home};
    work();
  }
  if (there >= 0) ::close(there);
  if (home >= 0) ::close(home);
}

}  // namespace brelqadin::testing
