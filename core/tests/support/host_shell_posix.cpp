#include <unistd.h>

#include "support/child.hpp"
#include "support/host_shell.hpp"

namespace qor::test {

struct HostShell::Impl {
  Child child;
};

std::optional<std::string> HostShell::unavailable() { return std::nullopt; }

std::string HostShell::host_path(const std::string& path) { return path; }

bool HostShell::has_program(const std::string& host_path) {
  return ::access(host_path.c_str(), X_OK) == 0;
}

HostShell::HostShell(const std::string& script)
    : impl_(new Impl{Child({.argv = {"/bin/sh", "-c", script}})}) {}

HostShell::~HostShell() { impl_->child.stop(10000); }

}  // namespace qor::test
