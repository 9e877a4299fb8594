// Read-ahead: the files of a batch opened through the walk's gate, handed to
// the platform's prefetcher together, and closed again.
#include "workspace/read_ahead.h"

namespace sidecar::workspace {

std::size_t ReadAhead::start(const platform::Handle& dir, std::span<const platform::NativeView> names,
                             DescriptorGate& gate, std::size_t descriptors) {
  const std::size_t batch = prefetcher_.batch(descriptors);
  if (batch == 0) return 0;
  std::size_t cold = 0;
  std::size_t at = 0;
  while (at < names.size()) {
    bool short_of_descriptors = false;
    for (; at < names.size() && open_.size() < batch; ++at) {
      platform::Result<platform::Handle> opened =
          gate.try_open_child(dir, names[at], platform::OpenFor::Reading);
      if (opened.ok()) {
        open_.push_back(std::move(opened).value());
      } else if (opened.error().shortage()) {
        short_of_descriptors = true;
        break;
      }
    }
    if (!open_.empty()) cold += prefetcher_.start(open_);
    for (platform::Handle& file : open_) gate.close(std::move(file));
    open_.clear();
    if (short_of_descriptors) break;
  }
  return cold;
}

}  // namespace sidecar::workspace
