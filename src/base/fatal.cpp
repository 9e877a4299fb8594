// fail_invariant: write the message with one system call and leave at once;
// destructors and atexit handlers are skipped because the state they would
// tidy up is the state that is broken.
#include "base/fatal.h"

#include <unistd.h>

#include <string>

namespace sidecar::base {

void fail_invariant(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  ::_exit(EXIT_ABNORMAL);
}

}  // namespace sidecar::base
