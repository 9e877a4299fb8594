// The walk's opening policy: wait out a shortage of handles while the walk's
// own may still be closed, give up when none will be.
#include "workspace/descriptors.h"

#include <chrono>
#include <thread>

#include "base/fatal.h"

namespace sidecar::workspace {

namespace {

// How long a thread that cannot open waits without seeing any handle closed
// before it concludes that none will ever be: far longer than a walker
// thread holds one (a listing, or the read of one file).
constexpr auto DESCRIPTOR_PATIENCE = std::chrono::seconds(5);
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(1);
constexpr std::string_view OUT_OF_DESCRIPTORS = "out of file descriptors";

const platform::OsError* failure(const platform::Result<platform::Handle>& result) {
  return result.ok() ? nullptr : &result.error();
}
const platform::OsError* failure(const std::optional<platform::OsError>& result) {
  return result ? &*result : nullptr;
}

}  // namespace

void fail_out_of_descriptors() { base::fail_invariant(OUT_OF_DESCRIPTORS); }

template <typename Attempt>
auto DescriptorGate::with_wait(const Attempt& attempt) {
  auto waited_since = std::chrono::steady_clock::now();
  std::uint64_t closed_seen = closed_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t closed_before = closed_.load(std::memory_order_acquire);
    auto result = attempt();
    const platform::OsError* error = failure(result);
    if (error == nullptr || !error->shortage() || given_up_.load(std::memory_order_relaxed)) return result;
    // Nothing of the walk's is open and nothing was closed since the try:
    // the limit is spent by handles this process does not release.
    if (error->kind() == platform::ErrorKind::ProcessOutOfHandles &&
        held_.load(std::memory_order_acquire) == 0 &&
        closed_.load(std::memory_order_acquire) == closed_before) {
      fail_out_of_descriptors();
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
    const std::uint64_t closed_now = closed_.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (closed_now != closed_seen) {
      closed_seen = closed_now;
      waited_since = now;
    } else if (now - waited_since >= DESCRIPTOR_PATIENCE) {
      fail_out_of_descriptors();
    }
  }
}

platform::Result<platform::Handle> DescriptorGate::open_child(const platform::Handle& dir,
                                                              platform::NativeView name,
                                                              platform::OpenFor purpose) {
  return with_wait([&] { return try_open_child(dir, name, purpose); });
}

platform::Result<platform::Handle> DescriptorGate::try_open_child(const platform::Handle& dir,
                                                                  platform::NativeView name,
                                                                  platform::OpenFor purpose) {
  // Counted as held from before the try, so that a thread that fails while
  // another's open is under way sees that one coming.
  held_.fetch_add(1, std::memory_order_acq_rel);
  platform::Result<platform::Handle> opened = platform::open_child(dir, name, purpose);
  if (opened.ok()) {
    note_opened(opened.value().native());
  } else {
    held_.fetch_sub(1, std::memory_order_acq_rel);
  }
  return opened;
}

std::optional<platform::OsError> DescriptorGate::list(const platform::Handle& dir,
                                                      platform::ListingBuffer& buffer,
                                                      platform::ListingSink& sink, bool from_start) {
  return with_wait([&] { return platform::list_directory(dir, buffer, sink, from_start); });
}

void DescriptorGate::close(platform::Handle handle) {
  handle.reset();
  // Counted as closed before it stops counting as held: a thread that finds
  // nothing held must also find this close, or it would give up on a
  // handle just freed.
  closed_.fetch_add(1, std::memory_order_release);
  held_.fetch_sub(1, std::memory_order_release);
}

}  // namespace sidecar::workspace
