// The one abnormal end of the process: a broken internal invariant writes its
// fixed message to standard error and exits with status 101, with no reply.
#pragma once

#include <string_view>

namespace sidecar::base {

constexpr int EXIT_ABNORMAL = 101;

[[noreturn]] void fail_invariant(std::string_view message);

}  // namespace sidecar::base
