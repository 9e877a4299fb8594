// Files in and out of the page cache, for tests of reads that wait on the
// disk. Per platform: page_cache_posix.cpp, page_cache_windows.cpp.
#pragma once

#include <string>
#include <utility>

namespace sidecar::testing {

// How many of the file's pages are in memory, and how many it has; -1 and
// 0 when that cannot be told.
std::pair<long, long> resident_pages(const std::string& path);

// Writes the file's data out and asks the system to forget it. True when no
// page of it is left in memory; false when that cannot be done: a file
// system that keeps files in memory (tmpfs) keeps them, and Windows has no
// call that drops one file's pages.
bool drop_from_memory(const std::string& path);

}  // namespace sidecar::testing
