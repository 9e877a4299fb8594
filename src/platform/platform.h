// The platform layer: every operating-system call the program makes, behind
// a few functions of neutral types. One backend per system implements them
// (linux/, posix/, windows/ beside this file; CMake picks one). Nothing here
// names a system call, a descriptor number or errno: above this header the
// program knows handles, kinds, identities and the layer's error value.
//
// Threads: every function may be called from any thread at once, on
// different objects; a Handle, a ListingBuffer, a ReadBuffer, a ReadProbe
// and a Prefetcher belong to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/native.h"  // the backend's PathUnit, SEPARATOR, is_separator

namespace sidecar::platform {

// ---------------------------------------------------------------------------
// Paths, in the platform's own form: bytes on POSIX systems, 16-bit units on
// Windows. Only the display conversions above this layer make text of them.

using NativeString = std::basic_string<PathUnit>;
using NativeView = std::basic_string_view<PathUnit>;

// Walks the components of `path` in step with those of `base`, in this
// platform's syntax: on POSIX the names between '/' with a leading '/' a
// component of its own; on Windows the prefix (\\?\C:, \\?\UNC\server\share)
// compared by its kind and its drive or share, then the names, either
// separator separating. Names compare unit for unit. Returns the offset in
// `path` just past the last component matched (0 for an empty base), or npos
// when a component of `base` is missing from `path` or differs: "/ws" does
// not begin "/wsx/a".
std::size_t match_components(NativeView path, NativeView base);

// ---------------------------------------------------------------------------
// Errors.

// What the program needs to tell apart among the system's errors.
enum class ErrorKind : std::uint8_t {
  Other,
  NotFound,             // no such file or directory (also: no longer the object resolved)
  AccessDenied,         // permissions refuse it
  Link,                 // a link stood where none may be followed
  ProcessOutOfHandles,  // this process holds as many handles as it may
  SystemOutOfHandles,   // the whole system does
  OutOfMemory,
};

// The system's error number (an errno on POSIX, a Win32 error code on
// Windows; both below 65536) and what kind of failure it is.
class OsError {
 public:
  static OsError from_code(std::uint32_t code);
  static OsError not_found();

  std::uint32_t code() const { return code_; }
  ErrorKind kind() const { return kind_; }
  bool shortage() const {
    return kind_ == ErrorKind::ProcessOutOfHandles || kind_ == ErrorKind::SystemOutOfHandles;
  }
  // The system's description and the number: "No such file or directory
  // (os error 2)". The only place that text is made.
  std::string describe() const;

 private:
  OsError(std::uint32_t code, ErrorKind kind) : code_(code), kind_(kind) {}
  std::uint32_t code_;
  ErrorKind kind_;
};

template <typename T>
using Result = base::Result<T, OsError>;

// ---------------------------------------------------------------------------
// Handles.

// Owns one open object (a descriptor, a Windows handle) and closes it when
// destroyed. Move-only. The native value is the backend's business: above
// the layer it is only ever compared (the highest descriptor number a walk
// held, which on POSIX tells how far the descriptor table grew).
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::intptr_t native) : native_(native) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : native_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool valid() const { return native_ != INVALID; }
  std::intptr_t native() const { return native_; }
  std::intptr_t release() {
    const std::intptr_t native = native_;
    native_ = INVALID;
    return native;
  }
  void reset();

 private:
  static constexpr std::intptr_t INVALID = -1;
  std::intptr_t native_ = INVALID;
};

// ---------------------------------------------------------------------------
// What an entry is.

enum class EntryKind : std::uint8_t {
  File,       // a regular file (on Windows: every other entry that is no directory or link)
  Directory,  // a directory that is not a link
  Link,       // a symbolic link, a junction: anything that redirects by name
  Other,      // fifo, socket, device, or a handle that is no disk file
};

// Tells one file-system object from every other for as long as both exist:
// device and inode on POSIX; volume serial number and 128-bit file id on
// Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file_high = 0;
  std::uint64_t file_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;  // as the metadata says; special files say 0 and hold more
  FileIdentity identity;
};

// ---------------------------------------------------------------------------
// Resolution.

// Why a path could not be made canonical: the system's error, or a text the
// backend refused before asking the system (a NUL inside it).
struct CanonicalError {
  OsError os = OsError::not_found();
  std::string_view refusal;  // non-empty: refused; `os` then means nothing

  std::string describe() const { return refusal.empty() ? os.describe() : std::string(refusal); }
};

// The request's UTF-8 text as an absolute, final path: "." and ".." gone,
// every link resolved, the object required to exist; relative texts are
// taken against the current directory. On POSIX what realpath(3) gives; on
// Windows the final path name of the opened object, with its \\?\ prefix.
base::Result<NativeString, CanonicalError> canonicalize(std::string_view text);

// An object reached from the top of its file system one name at a time, no
// name on the way a link, and what it was when it was reached. A directory
// is opened there and then for listing, from the directory that holds it
// (so one that may be listed but not searched is listed all the same), and
// kept open: that handle is the way in. Anything else is kept as the
// directory that holds it, open, and its name there: opening `name` below
// `parent` again (without following a link) and finding `identity` there is
// the only safe way back to it, since its path may since lead elsewhere.
struct Reached {
  Handle parent;  // for all but a directory
  NativeString name;
  FileIdentity identity;
  EntryKind kind = EntryKind::Other;
  // For a directory: open for listing, or why it could not be opened so.
  Handle listing;
  std::optional<OsError> listing_error;
};

struct ReachError {
  OsError error;
  bool in_root;  // the failure lay on the root's own components
};

// Reaches `target` (canonical, inside the canonical `root` as
// match_components tells) from the top of the file system, through the
// components of `root`, then on down. A component that is a link, or any but
// the last that is no directory, fails (a Link error, or "not a directory"):
// the tree has changed since canonicalisation. So does a running out of
// handles or memory on opening the directory for listing; any other failure
// of that open is `listing_error`.
base::Result<Reached, ReachError> reach(NativeView root, NativeView target);

// ---------------------------------------------------------------------------
// Opening and looking.

enum class OpenFor : std::uint8_t {
  Listing,  // a directory, to list and to open its children from
  Reading,  // a file to read: opening never waits (a fifo is not waited on),
            // but what opens may be no regular file: ask status_of first
};

// Opens `name` (one component, followed by a NUL at name.size()) below the
// directory `dir`, never following a link: a link there fails with a Link
// error, and so does anything but a directory when listing.
Result<Handle> open_child(const Handle& dir, NativeView name, OpenFor purpose);

Result<FileStatus> status_of(const Handle& object);
// The child `name` (as for open_child) as itself: a link is a Link.
Result<FileStatus> status_at(const Handle& dir, NativeView name);

// ---------------------------------------------------------------------------
// Listing.

// Units readable from the start of every name a listing hands over: the
// name, its NUL, then anything. Lets a reader take a name's first units as
// whole words and copy a short name as one fixed block.
constexpr std::size_t LISTED_NAME_SLACK = 32;

// Receives one directory's entries in the file system's order.
class ListingSink {
 public:
  virtual ~ListingSink() = default;
  // Before the first entry of every listing (also when one is tried again).
  virtual void start() = 0;
  // Room for about `units` more units of names in at most `entries` more
  // entries; a hint, before each batch the system hands over.
  virtual void reserve(std::size_t units, std::size_t entries) = 0;
  // One entry, "." and ".." left out. `name` is valid during the call only.
  // `kind_known` false: the listing did not say (the kind is then Other), and
  // status_at tells.
  virtual void add(const PathUnit* name, std::size_t length, EntryKind kind, bool kind_known) = 0;
};

// A thread's room for the listing calls' batches. Its contents are left
// uncleared: only the pages a listing writes are ever taken.
class ListingBuffer {
 public:
  static constexpr std::size_t BYTES = 64 * 1024;  // most directories fit in one batch
  // BYTES, and LISTED_NAME_SLACK units more.
  std::byte* data() { return data_.get(); }

 private:
  std::unique_ptr<std::byte[]> data_ =
      std::make_unique_for_overwrite<std::byte[]>(BYTES + LISTED_NAME_SLACK * sizeof(PathUnit));
};

// Lists the open directory `dir` into `sink`: from where its handle stands,
// which is the first entry for a handle not listed before; `from_start`
// lists a handle listed before from the first entry again. An error, or
// none. After an error the sink may hold part of the listing, which the
// caller throws away.
[[nodiscard]] std::optional<OsError> list_directory(const Handle& dir, ListingBuffer& buffer,
                                                    ListingSink& sink, bool from_start = false);
// Handles a listing holds besides `dir` while it runs (0 or 1).
std::size_t handles_per_listing();

// ---------------------------------------------------------------------------
// Reading.

// A growable byte buffer that, unlike std::string, does not zero the space
// it is about to read into. Buffers of HUGE_PAGE_BYTES and more are aligned
// to and backed by huge pages where the system has them.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ~ReadBuffer();
  ReadBuffer(ReadBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  ReadBuffer& operator=(ReadBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  char* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  // Keeps the first `keep` bytes. Throws std::bad_alloc.
  void reserve(std::size_t capacity, std::size_t keep);

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// Whether the last file read had to wait for its data to come from the
// disk, how many reads in a row did, and whether the file system can tell
// at all (a backend that cannot ask says no on its first read).
struct ReadProbe {
  bool ask = true;
  bool waited = false;
  std::uint32_t waits_in_a_row = 0;
};

enum class ReadOutcome { Whole, TooLarge, Failed };
struct ReadResult {
  ReadOutcome outcome;
  std::size_t length;  // bytes in the buffer
};

// Reads the open file to its end into `buffer`, starting with room for
// `size` bytes plus one, but never more than `limit` + 1 bytes: a file found
// larger than `limit` while it is read is TooLarge, whatever it reported.
ReadResult read_file(const Handle& file, std::uint64_t size, std::uint64_t limit, ReadBuffer& buffer,
                     ReadProbe& probe);

// Starts the reads of open files without waiting for them, so that the reads
// that follow find their data in memory: through one submission for many
// files where the system has submission rings, else by advice per file, else
// not at all. One per thread.
class Prefetcher {
 public:
  Prefetcher();
  ~Prefetcher();
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;
  // How many open files one call of start should be handed, when `spare`
  // handles may be held for it; 0 when nothing would be done with them.
  std::size_t batch(std::size_t spare);
  // Starts reading the first bytes of each file; the files may be closed as
  // soon as it returns. How many were found not to be in memory: only a
  // ring tells (`tells`), advice gives 0.
  std::size_t start(std::span<const Handle> files);
  bool tells() const;

 private:
  class State;  // the backend's
  std::unique_ptr<State> state_;
};

// ---------------------------------------------------------------------------
// How many handles may be held.

// How many more handles this process may open, counted exactly only where
// the limit is small enough to matter; a large or absent limit is plenty.
struct HandleRoom {
  std::size_t available;
  std::size_t open;  // those open now, when counted; else 0
  bool counted;
  std::size_t limit;  // no descriptor number reaches it
};
HandleRoom handle_room();

// Grows the process's descriptor table, before a walk's threads start, to
// hold every number below `count` (or below the limit), so that it is never
// grown while they run: on Linux every growth in a process with threads
// waits for a grace period, during which no thread can open anything.
// `open` is any open handle; nothing is left open. A no-op where handle
// tables need no such care.
void reserve_handle_table(const Handle& open, std::size_t count);

// ---------------------------------------------------------------------------
// Fresh memory.

// The size of a huge page where the system offers them.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;
// The system's page size, asked once.
std::size_t page_size();
// Fresh zeroed pages, or null. A multiple of page_size().
void* map_pages(std::size_t bytes);
void unmap_pages(void* data, std::size_t bytes);
// Hints, before the memory is first written: huge pages for the whole huge
// pages inside [data, data + bytes), and backing the whole pages inside it
// at once rather than one fault at a time (under virtualisation a fault
// costs microseconds; a run of pages asked for at once about half as much
// per page). Either may do nothing.
void advise_huge_pages(void* data, std::size_t bytes);
void populate_pages(void* data, std::size_t bytes);

// ---------------------------------------------------------------------------
// Sleeping on a word of memory, for locks that spin before they sleep.

// Sleeps while `word` holds `value`; may return early, so the caller looks
// again. wake_one_on_word wakes one thread sleeping on the same word. The
// system's own wait on an address where it has one (std::atomic's wait on
// POSIX systems, WaitOnAddress on Windows, where the C++ library's wait can
// miss a wake).
void wait_on_word(const std::atomic<int>& word, int value) noexcept;
void wake_one_on_word(std::atomic<int>& word) noexcept;

// ---------------------------------------------------------------------------
// The process.

// Once, first thing: a closed standard output becomes an error value rather
// than a signal, and the allocator is tuned for many threads.
void setup_process();
// The backend this build uses: "linux", "posix" or "windows".
std::string_view backend_name();

// Standard input to its end, appended to `text`, as raw bytes.
[[nodiscard]] std::optional<OsError> read_standard_input(std::string& text);
// All of `bytes` to standard output, raw, waiting for a slow or
// non-blocking reader. An error, or none.
[[nodiscard]] std::optional<OsError> write_standard_output(std::string_view bytes);
// `message` and a line feed to standard error in one write, allocating
// nothing (this also reports that memory ran out); failures are ignored.
void write_error_line(std::string_view message) noexcept;
// Ends the process at once with `status`: no destructor, no flush.
[[noreturn]] void exit_now(int status) noexcept;

}  // namespace sidecar::platform
