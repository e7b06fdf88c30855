#pragma once
// A thread with a stack of a chosen size, joined before returning.

#include <cstddef>
#include <functional>

namespace qor::shell {

// Runs `body` on a new thread with `stack_bytes` of stack and waits for it. False when the
// thread cannot be made.
bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace qor::shell
