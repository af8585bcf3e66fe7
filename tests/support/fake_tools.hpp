#pragma once
// A temporary directory of stand-in tools for PATH: shell scripts for outputs a real tool will not give
// on demand (hang, junk, non-zero exit, invalid UTF-8), and links to real tools where those are wanted.
//
//   FakeTools tools;
//   tools.add("iperf3", "echo 'iperf 3.99'; exit 0");
//   tools.link_real("tcpdump");
//   env["PATH"] = tools.path();   // for bq_drive, or ScopedPath in this process
//
// Script bodies run under /bin/sh with the system PATH, so they can call sleep, cat and friends.

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace brelqadin::testing {

class FakeTools {
 public:
  void add(const std::string& name, const std::string& body);
  void link_real(const std::string& name);
  std::string path() const { return dir_.path().string(); }
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

 private:
  TempDir dir_;
};

// Sets PATH of this process for the lifetime of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path);
  ~ScopedPath();
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace brelqadin::testing
