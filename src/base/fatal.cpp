// fail_invariant: write the message with one system call and leave at once;
// destructors and atexit handlers are skipped because the state they would
// tidy up is the state that is broken.
#include "base/fatal.h"

#include <sys/uio.h>
#include <unistd.h>

namespace sidecar::base {

void fail_invariant(std::string_view message) {
  // Nothing is allocated here: this also reports that memory ran out.
  char line_feed = '\n';
  iovec parts[2] = {{const_cast<char*>(message.data()), message.size()}, {&line_feed, 1}};
  ssize_t ignored = ::writev(STDERR_FILENO, parts, 2);
  (void)ignored;
  ::_exit(EXIT_ABNORMAL);
}

}  // namespace sidecar::base
