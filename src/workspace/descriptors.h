// The walk's handles: opening that waits out a momentary shortage instead of
// losing the entry, and an owning handle that tells the gate when it closes.
// How many handles there may be, and opening one, are the platform layer's;
// when to wait for one and when to give up is decided here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace sidecar::workspace {

// Ends the process with status 101 and "out of file descriptors": for a
// shortage that no wait can cure.
[[noreturn]] void fail_out_of_descriptors();

// Opening for the walk's threads. When the process is out of handles (or the
// whole system is) the open waits for one of the walk's own to be closed and
// tries again, so a low limit costs time, never an entry. When nothing has
// been closed for DESCRIPTOR_PATIENCE while a thread waits, none can ever be
// had: the process ends with status 101 ("out of file descriptors"), never
// with a reply that misses entries. When the walk holds none of its own, none
// will be closed: a shortage of the process's own ends it at once.
class DescriptorGate {
 public:
  // platform::open_child with the wait above; the error for every other
  // failure, and for a shortage met after `give_up()` (the walk has stopped
  // anyway).
  platform::Result<platform::Handle> open_child(const platform::Handle& dir, platform::NativeView name,
                                                platform::OpenFor purpose);
  // The same without the wait: the shortage at once too.
  platform::Result<platform::Handle> try_open_child(const platform::Handle& dir, platform::NativeView name,
                                                    platform::OpenFor purpose);
  // platform::list_directory with the same wait, for a backend whose
  // listing holds a handle of its own while it runs.
  [[nodiscard]] std::optional<platform::OsError> list(const platform::Handle& dir,
                                                      platform::ListingBuffer& buffer,
                                                      platform::ListingSink& sink, bool from_start);
  // Every handle opened through the gate is closed through here.
  void close(platform::Handle handle);
  // Waits end at once from now on: the walk is over.
  void give_up() { given_up_.store(true, std::memory_order_relaxed); }
  // The highest native value of the handles this gate has opened, -1 for
  // none: on POSIX the highest descriptor number.
  std::intptr_t highest() const { return highest_.load(std::memory_order_relaxed); }

 private:
  template <typename Attempt>
  auto with_wait(const Attempt& attempt);
  void note_opened(std::intptr_t native) {
    // A number above the highest so far is rare after the first few
    // opens: one load, and a store only then.
    std::intptr_t seen = highest_.load(std::memory_order_relaxed);
    while (native > seen && !highest_.compare_exchange_weak(seen, native, std::memory_order_relaxed)) {
    }
  }

  std::atomic<std::intptr_t> highest_{-1};
  std::atomic<std::uint64_t> closed_{0};
  std::atomic<std::uint64_t> held_{0};
  std::atomic<bool> given_up_{false};
};

// An owning handle that came from a DescriptorGate, or none.
class GatedHandle {
 public:
  GatedHandle() = default;
  GatedHandle(DescriptorGate& gate, platform::Handle handle) : gate_(&gate), handle_(std::move(handle)) {}
  ~GatedHandle() {
    if (handle_.valid()) gate_->close(std::move(handle_));
  }
  GatedHandle(GatedHandle&& other) noexcept : gate_(other.gate_), handle_(std::move(other.handle_)) {}
  GatedHandle& operator=(GatedHandle&&) = delete;
  GatedHandle(const GatedHandle&) = delete;
  GatedHandle& operator=(const GatedHandle&) = delete;
  bool valid() const { return handle_.valid(); }
  const platform::Handle& get() const { return handle_; }

 private:
  DescriptorGate* gate_ = nullptr;
  platform::Handle handle_;
};

}  // namespace sidecar::workspace
