// Process set-up on POSIX systems. The allocator is left as the system
// tunes it: its knobs are not portable.
#include <signal.h>

#include "platform/platform.h"

namespace sidecar::platform {

void setup_process() {
  // A closed standard output must be an error we report, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
}

std::string_view backend_name() { return "posix"; }

}  // namespace sidecar::platform
