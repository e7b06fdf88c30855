#pragma once
// Copying files and folder trees on this device.

#include <string>
#include <system_error>

#include "wire/types.hpp"

namespace qor::files {

// Copies the file or folder tree `src` to `dst` depth first (a folder merges into an existing
// one; a file replaces an existing file), adding each copied file and its bytes to `stats`.
// Stops at the first error. Blocks: run it on the blocking pool.
std::error_code copy_tree(const std::string& src, const std::string& dst,
                          wire::TransferStats& stats);

}  // namespace qor::files
