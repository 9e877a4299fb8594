// Hints about fresh memory on POSIX systems: huge pages and populating ahead
// have no portable call, so the hints do nothing.
#include "platform/platform.h"

namespace sidecar::platform {

void advise_huge_pages(void*, std::size_t) {}

void populate_pages(void*, std::size_t) {}

}  // namespace sidecar::platform
