#pragma once
// The process's memory as the system sees it.

namespace qor::platform {

// Hands the memory that the allocator keeps free back to the system, so that what a burst of
// work took does not stay with the process. Takes a moment on a large heap: not for a worker.
void release_free_memory();

}  // namespace qor::platform
