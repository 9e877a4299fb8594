// The page cache on Windows: the system file cache says nothing of one
// file's pages and has no call that drops them, so neither can be done.
#include "support/page_cache.h"

namespace sidecar::testing {

std::pair<long, long> resident_pages(const std::string&) { return {-1, 0}; }

bool drop_from_memory(const std::string&) { return false; }

}  // namespace sidecar::testing
