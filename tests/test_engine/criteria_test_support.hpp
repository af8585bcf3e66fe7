#pragma once
// Fake iperf3, ping and netsh for the criteria tests (tests/support/fake_tools/criteria), alone on PATH.
// Their answers come from files set with set(): see the scripts for the names.

#include <optional>
#include <string>

#include "support/await.hpp"
#include "support/fake_tools.hpp"
#include "support/test_support.hpp"

namespace brelqadin::testing {

class CriteriaTools {
 public:
  // With `own_path`, PATH of this process holds only the fakes while the object lives.
  explicit CriteriaTools(bool own_path = true) {
    for (const std::string name : {"iperf3", "ping", "netsh"}) {
      tools_.add(name, "FAKE_TOOL_DIR='" + tools_.path() +
                           "' exec '" BQ_SOURCE_DIR "/tests/support/fake_tools/criteria/" + name +
                           "' \"$@\"");
    }
    if (own_path) path_.emplace(tools_.path());
  }

  std::string path() const { return tools_.path(); }
  void set(const std::string& name, const std::string& text) const { write_file(tools_.file(name), text); }
  // One line per tool run: the tool's name and its arguments.
  std::string calls() const { return read_file(tools_.file("calls")); }

 private:
  FakeTools tools_;
  std::optional<ScopedPath> path_;
};

}  // namespace brelqadin::testing
