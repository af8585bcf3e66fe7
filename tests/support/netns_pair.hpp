#pragma once
// Two private network namespaces joined by a veth pair, for tests that need two hosts: the "near" one
// at 10.213.0.2/24 and the "far" one at 10.213.0.1/24 (plus any further addresses asked for). Needs the
// rights of `ip netns` (root here); both are deleted with the object.
//
//   NetnsPair pair({"10.213.0.3"});
//   pair.run_near([&] { /* sockets made here live in the near namespace */ });

#include <functional>
#include <string>
#include <vector>

namespace brelqadin::testing {

class NetnsPair {
 public:
  static constexpr const char* kNear = "10.213.0.2";
  static constexpr const char* kFar = "10.213.0.1";

  explicit NetnsPair(const std::vector<std::string>& more_far_addresses = {});
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  // Empty when both are up; else what failed.
  const std::string& error() const { return error_; }

  // `sysctl -w key=value` in the near namespace; false when it fails.
  bool near_sysctl(const std::string& key, const std::string& value);

  // Runs `work` on this thread inside the namespace, then brings the thread back. A socket keeps the
  // namespace it was made in, whichever thread uses it later; threads started meanwhile stay there (the
  // runtime's workers are started beforehand, outside).
  void run_near(const std::function<void()>& work) { run_in(near_, work); }
  void run_far(const std::function<void()>& work) { run_in(far_, work); }

 private:
  void run_in(const std::string& name, const std::function<void()>& work);

  std::string near_, far_, error_;
};

}  // namespace brelqadin::testing
