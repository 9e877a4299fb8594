// fail_invariant: write the message with one system call and leave at once;
// destructors and atexit handlers are skipped because the state they would
// tidy up is the state that is broken.
#include "base/fatal.h"

#include "platform/platform.h"

namespace sidecar::base {

void fail_invariant(std::string_view message) {
  // Nothing is allocated here: this also reports that memory ran out.
  platform::write_error_line(message);
  platform::exit_now(EXIT_ABNORMAL);
}

}  // namespace sidecar::base
