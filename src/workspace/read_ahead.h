// Reading ahead on a cold tree. A thread that reads small files one after
// another waits on the disk once per file, and each read is a request of its
// own. Asked to read ahead, this starts the reads of many files at once,
// without waiting for them, so that the reads the walk then makes find the
// data in memory. Which files, and how many descriptors they may take, is
// decided here; how the reads are started (one submission for a batch where
// the system has rings, advice per file elsewhere) is the platform's
// (platform::Prefetcher).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "workspace/descriptors.h"

namespace sidecar::workspace {

class ReadAhead {
 public:
  // Starts reading the files `names` (each followed by a NUL) beside `dir`,
  // and returns without waiting for them. Each is opened as a file entry is
  // (no link followed, no fifo waited on); at most `descriptors` of them are
  // open at once, and all are closed on return. A file that cannot be opened
  // now is left to its turn; a shortage of descriptors ends the read-ahead.
  // Returns how many of them were found not to be in memory, where the
  // platform can tell (`batched`); else 0.
  std::size_t start(const platform::Handle& dir, std::span<const platform::NativeView> names,
                    DescriptorGate& gate, std::size_t descriptors);
  // Whether reads go out in batches that tell which files were cold (so far).
  bool batched() const { return prefetcher_.tells(); }

 private:
  platform::Prefetcher prefetcher_;
  std::vector<platform::Handle> open_;
};

}  // namespace sidecar::workspace
