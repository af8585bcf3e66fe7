/*
 * Fills a temporary directory with executable shell scripts and symlinks to real programs so that
 * it can serve as PATH, and swaps this process's PATH for one scope.
 */
#include "support/fake_tools.hpp"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace brelqadin::testing {

namespace fs = std::filesystem;

void FakeTools::add(const std::string& name, const std::string& body) {
  const auto p = file(name);
  write_file(p, "#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void FakeTools::link_real(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::stringstream dirs(env ? env : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    // Only absolute PATH entries count, and the first one holding the name wins.
    if (!dir.empty() && dir.front() == '/' && fs::exists(candidate)) {
      fs::create_symlink(candidate, file(name));
      return;
    }
  }
  throw std::runtime_error(name + " is not installed");
}

ScopedPath::ScopedPath(const std::string& path) {
  // An unset PATH is remembered as unset, so the destructor removes it instead of leaving it
  // empty.
  if (const char* old = std::getenv("PATH")) {
    saved_ = old;
    had_ = true;
  }
  ::setenv("PATH", path.c_str(), 1);
}

ScopedPath::~ScopedPath() {
  if (had_)
    ::setenv("PATH", saved_.c_str(), 1);
  else
    ::unsetenv("PATH");
}

}  // namespace brelqadin::testing
