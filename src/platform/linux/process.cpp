// Process set-up on Linux with glibc.
#include <malloc.h>
#include <signal.h>

#include "platform/platform.h"

namespace sidecar::platform {

void setup_process() {
  // A closed standard output must be an error we report, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // Each walker thread's heap grows a megabyte at a time rather than by
  // what one allocation needs: one system call instead of hundreds. Pages
  // are still taken only as they are written.
  ::mallopt(M_TOP_PAD, 1 << 20);
}

std::string_view backend_name() { return "linux"; }

}  // namespace sidecar::platform
