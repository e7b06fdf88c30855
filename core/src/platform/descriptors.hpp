#pragma once
// How many descriptors (files, sockets, pipes) this process may hold open at once.

#include <cstdint>

namespace qor::platform {

// Raises the process's own limit of open descriptors as far as the system lets it, and returns
// the limit now in force.
std::uint64_t raise_descriptor_limit();

}  // namespace qor::platform
