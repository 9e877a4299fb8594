// Reading ahead on a cold tree. A thread that reads small files one after
// another waits on the disk once per file, and each read is a request of its
// own. Asked to read ahead, this starts the reads of many files at once,
// without waiting for them, so that the reads the walk then makes find the
// data in memory. Where the kernel offers submission rings, one batch of
// files goes to the disk as one submission, so the reads of neighbouring
// files (the usual layout of a directory written in one go) merge into a
// few large requests; elsewhere each file is advised on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "workspace/descriptors.h"

namespace sidecar::workspace {

class ReadAhead {
 public:
  ReadAhead();
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts reading the files `names` (NUL-terminated) beside `dir_fd`, and
  // returns without waiting for them. Each is opened as a file entry is (no
  // link followed, no fifo waited on); at most `descriptors` of them are
  // open at once, and all are closed on return. A file that cannot be opened
  // now is left to its turn. Returns how many of them were found not to be
  // in memory: the ring tells, advice does not (0).
  std::size_t start(int dir_fd, std::span<const char* const> names, DescriptorGate& gate,
                    std::size_t descriptors);
  // Whether reads go out through a ring (so far).
  bool batched() const { return ring_ != nullptr; }

 private:
  class Ring;
  std::unique_ptr<Ring> ring_;
  bool ring_tried_ = false;
};

}  // namespace sidecar::workspace
