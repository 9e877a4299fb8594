// The page cache on POSIX: mincore over a mapping of the file tells what is
// resident, fsync and POSIX_FADV_DONTNEED put it out.
#include "support/page_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace sidecar::testing {

// Counts a file's pages in memory by mapping it and asking mincore, which does not load them;
// drop_from_memory relies on that count to tell whether its request to evict the file worked.
std::pair<long, long> resident_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {-1, 0};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size == 0) {
    ::close(fd);
    return {-1, 0};
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return {-1, 0};
  const long page = ::sysconf(_SC_PAGESIZE);
  // Rounded up: 5000 bytes in 4096-byte pages make 2.
  std::vector<unsigned char> pages((size + page - 1) / page);
  long resident = -1;
  if (::mincore(mapped, size, pages.data()) == 0) {
    resident = 0;
    // Only the lowest bit of each byte is defined.
    for (unsigned char in : pages) resident += in & 1;
  }
  ::munmap(mapped, size);
  return {resident, static_cast<long>(pages.size())};
}

bool drop_from_memory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  // The advice may go unheeded, so the pages are counted again. An unknown count (-1), as for an
  // empty file, gives false.
  return resident_pages(path).first == 0;
}

}  // namespace sidecar::testing
