// The compact JSON writer of the reply: twelve members in a fixed order,
// nothing between tokens, and only the escapes JSON cannot do without.
#include "protocol/response.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/simd.h"

namespace sidecar::protocol {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Strings are escaped a slice at a time, so that the room one slice may
// need (six bytes for each of its bytes) always fits in the buffer.
constexpr std::size_t STRING_SLICE = REPLY_PIECE_BYTES / 8;
constexpr std::size_t ESCAPE_GROWTH = 6;
// Room for any number: 2^128 has 39 decimal digits.
constexpr std::size_t NUMBER_ROOM = 40;

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

char* write_escape(char* out, unsigned char c) {
  *out++ = '\\';
  switch (c) {
    case '"':
    case '\\':
      *out++ = static_cast<char>(c);
      break;
    case '\b':
      *out++ = 'b';
      break;
    case '\t':
      *out++ = 't';
      break;
    case '\n':
      *out++ = 'n';
      break;
    case '\f':
      *out++ = 'f';
      break;
    case '\r':
      *out++ = 'r';
      break;
    default:
      *out++ = 'u';
      *out++ = '0';
      *out++ = '0';
      *out++ = HEX_DIGITS[c >> 4];
      *out++ = HEX_DIGITS[c & 0xF];
  }
  return out;
}

// Sixteen bytes at a time: a block is loaded, stored and tested whole. The
// test's mask gives each byte MASK_BITS bits, so that the lowest set bit
// over MASK_BITS is the index of the first byte that needs an escape.
#if SIDECAR_SIMD_X86
using Block = __m128i;
using EscapeMask = unsigned;
constexpr unsigned MASK_BITS = 1;

Block load_block(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store_block(char* out, Block bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes); }

// Bit i set where bytes[i] needs an escape.
EscapeMask escape_mask(__m128i bytes) {
  const __m128i last_control = _mm_set1_epi8(0x1F);
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
  const __m128i special =
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, special)));
}
#elif SIDECAR_SIMD_NEON
using Block = uint8x16_t;
using EscapeMask = std::uint64_t;
constexpr unsigned MASK_BITS = 4;

Block load_block(const char* p) { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)); }
void store_block(char* out, Block bytes) { vst1q_u8(reinterpret_cast<std::uint8_t*>(out), bytes); }

// Bit 4i + 3 set where bytes[i] needs an escape.
EscapeMask escape_mask(uint8x16_t bytes) {
  const uint8x16_t control = vcleq_u8(bytes, vdupq_n_u8(0x1F));
  const uint8x16_t special = vorrq_u8(vceqq_u8(bytes, vdupq_n_u8('"')), vceqq_u8(bytes, vdupq_n_u8('\\')));
  return base::neon_lane_mask(vorrq_u8(control, special));
}
#endif

// Copies `size` bytes to `out` with the JSON escapes and returns the end.
// `out` has room for ESCAPE_GROWTH bytes per input byte. Sixteen bytes are
// copied and tested at a time; the bytes stored past an escape are written
// over by what follows it, and the scan goes on right after the escaped
// byte. Fewer than sixteen left at the end are tested with the text's last
// sixteen.
char* escape_into(char* out, const char* text, std::size_t size) {
  std::size_t i = 0;
#if SIDECAR_SIMD_X86 || SIDECAR_SIMD_NEON
  while (size >= 16) {
    EscapeMask hits;
    if (i + 16 <= size) {
      const Block bytes = load_block(text + i);
      store_block(out, bytes);
      hits = escape_mask(bytes);
      if (hits == 0) {
        i += 16;
        out += 16;
        continue;
      }
    } else {
      if (i == size) return out;
      const std::size_t left = size - i;
      hits = escape_mask(load_block(text + size - 16)) >> (MASK_BITS * (16 - left));
      const std::size_t plain = hits == 0 ? left : std::countr_zero(hits) / MASK_BITS;
      std::memcpy(out, text + i, plain);
      if (hits == 0) return out + left;
    }
    const std::size_t plain = static_cast<std::size_t>(std::countr_zero(hits)) / MASK_BITS;
    out = write_escape(out + plain, static_cast<unsigned char>(text[i + plain]));
    i += plain + 1;
  }
#endif
  for (; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (needs_escape(byte)) {
      out = write_escape(out, byte);
    } else {
      *out++ = static_cast<char>(byte);
    }
  }
  return out;
}

// Hands pieces to the sink on a thread of its own, in order, so that the
// next piece is made while the last one is written out: a reply of a
// hundred megabytes takes about as long to write as to make. One piece is
// out at a time, so the writer makes the next in its other buffer, and
// send() waits until the last one is out.
class Courier {
 public:
  explicit Courier(const ReplySink& sink) : sink_(sink), thread_([this] { run(); }) {}
  Courier(const Courier&) = delete;
  Courier& operator=(const Courier&) = delete;
  ~Courier() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Whether the sink has refused a piece; none goes to it after that.
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  void send(std::string_view piece) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return !out_; });
      piece_ = piece;
      out_ = true;
    }
    changed_.notify_all();
  }

  // Waits until the piece sent last is out.
  void wait_out() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !out_; });
  }

 private:
  void run() {
    for (;;) {
      std::string_view piece;
      {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return out_ || done_; });
        if (!out_) return;
        piece = piece_;
      }
      // The piece stays out while it is written: its buffer is still in use.
      if (!failed() && !sink_(piece)) failed_.store(true, std::memory_order_release);
      {
        std::lock_guard<std::mutex> hold(lock_);
        out_ = false;
      }
      changed_.notify_all();
    }
  }

  const ReplySink& sink_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string_view piece_;  // guarded by lock_
  bool out_ = false;        // guarded by lock_: piece_ is sent and not yet written
  bool done_ = false;       // guarded by lock_
  std::atomic<bool> failed_{false};
  std::thread thread_;  // last: it starts with everything above in place
};

// The reply text on its way out: a buffer of REPLY_PIECE_BYTES handed to
// the sink whenever the next item might not fit. A reply of one piece goes
// to the sink from the calling thread; a longer one through a Courier.
class ReplyWriter {
 public:
  explicit ReplyWriter(const ReplySink& sink) : sink_(sink) {
    buffers_[0] = std::make_unique_for_overwrite<char[]>(REPLY_PIECE_BYTES);
    buffer_ = cursor_ = buffers_[0].get();
  }

  bool failed() const { return failed_ || (courier_ && courier_->failed()); }

  void raw(std::string_view text) {
    while (!text.empty()) {
      const std::size_t piece = std::min(text.size(), STRING_SLICE);
      room(piece);
      std::memcpy(cursor_, text.data(), piece);
      cursor_ += piece;
      text.remove_prefix(piece);
    }
  }

  void raw(char c) {
    room(1);
    *cursor_++ = c;
  }

  void string(std::string_view text) {
    raw('"');
    escaped(text);
    raw('"');
  }

  // One JSON string, after a comma unless it is the first: `escaped_head`,
  // already escaped, then `text`. In one go when the most it can take fits
  // a piece.
  void string_after(bool first, std::string_view escaped_head, std::string_view text) {
    const std::size_t most = 2 + escaped_head.size() + text.size() * ESCAPE_GROWTH + 1;
    if (most > REPLY_PIECE_BYTES) {
      if (!first) raw(',');
      raw('"');
      raw(escaped_head);
      escaped(text);
      raw('"');
      return;
    }
    room(most);
    char* out = cursor_;
    if (!first) *out++ = ',';
    *out++ = '"';
    out = put(out, escaped_head);
    out = escape_into(out, text.data(), text.size());
    *out++ = '"';
    cursor_ = out;
  }

  void escaped(std::string_view text) {
    while (!text.empty()) {
      const std::size_t piece = std::min(text.size(), STRING_SLICE);
      room(piece * ESCAPE_GROWTH);
      cursor_ = escape_into(cursor_, text.data(), piece);
      text.remove_prefix(piece);
    }
  }

  void number(Uint128 value) {
    room(NUMBER_ROOM);
    if (value <= std::numeric_limits<std::uint64_t>::max()) {
      cursor_ = std::to_chars(cursor_, cursor_ + NUMBER_ROOM, static_cast<std::uint64_t>(value)).ptr;
      return;
    }
    char digits[NUMBER_ROOM];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + static_cast<int>(value % 10));
      value /= 10;
    } while (value != 0);
    while (count > 0) *cursor_++ = digits[--count];
  }

  // One grep hit, `{"path":"...","line_number":N,"line":"..."}`, after a
  // comma unless it is the first; the path comes escaped. In one go when
  // the most it can take fits a piece.
  void hit(bool first, std::string_view escaped_path, std::uint64_t line_number, std::string_view line) {
    constexpr std::string_view OPEN = ",{\"path\":\"";
    constexpr std::string_view NUMBER = "\",\"line_number\":";
    constexpr std::string_view LINE = ",\"line\":\"";
    constexpr std::string_view CLOSE = "\"}";
    const std::string_view open = first ? OPEN.substr(1) : OPEN;
    const std::size_t most = OPEN.size() + escaped_path.size() + NUMBER.size() + NUMBER_ROOM + LINE.size() +
                             line.size() * ESCAPE_GROWTH + CLOSE.size();
    if (most > REPLY_PIECE_BYTES) {
      raw(open);
      raw(escaped_path);
      raw(NUMBER);
      number(line_number);
      raw(LINE.substr(0, LINE.size() - 1));
      string(line);
      raw('}');
      return;
    }
    room(most);
    char* out = put(cursor_, open);
    out = put(out, escaped_path);
    out = put(out, NUMBER);
    out = std::to_chars(out, out + NUMBER_ROOM, line_number).ptr;
    out = put(out, LINE);
    out = escape_into(out, line.data(), line.size());
    cursor_ = put(out, CLOSE);
  }

  // Writes `,"key":` (the comma left out for the first member).
  void key(std::string_view name) {
    if (members_++ > 0) raw(',');
    string(name);
    raw(':');
  }

  // Hands over what is made so far, then `made`, a piece made elsewhere,
  // which must stay as it is until the next piece is handed over or
  // settle() returns.
  void piece(std::string_view made) {
    // The pieces are made by other threads, so the writing need not be
    // handed to one: without a courier they go to the sink from here,
    // which saves a wake of the courier for every piece.
    if (!courier_) {
      hand_over(taken());
      hand_over(made);
      return;
    }
    flush();
    hand_over(made);
  }

  // Waits until every piece handed over is out.
  void settle() {
    if (courier_) courier_->wait_out();
  }

  // Hands over what is left and waits until it is out; false when the
  // sink refused any piece.
  bool finish() {
    hand_over(taken());
    if (courier_) courier_->wait_out();
    return !failed();
  }

 private:
  void room(std::size_t bytes) {
    if (static_cast<std::size_t>(buffer_ + REPLY_PIECE_BYTES - cursor_) < bytes) flush();
  }

  static char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }

  // The piece made so far; the buffer starts again.
  std::string_view taken() {
    const std::string_view piece(buffer_, static_cast<std::size_t>(cursor_ - buffer_));
    cursor_ = buffer_;
    return piece;
  }

  // A piece that is not the last: more will follow, so from here on they go
  // through a courier, each made in the next buffer. The buffers and the
  // courier's thread are had before the first piece goes out; without a
  // thread, pieces go to the sink from here, one buffer made at a time.
  void flush() {
    if (!courier_ && !failed_ && !alone_) {
      try {
        buffers_[1] = std::make_unique_for_overwrite<char[]>(REPLY_PIECE_BYTES);
        courier_.emplace(sink_);
      } catch (const std::system_error&) {
        alone_ = true;
      }
    }
    // The piece's buffer is the courier's until it is out: the next one is
    // made in the other buffer.
    if (hand_over(taken()) && courier_) {
      turn_ ^= 1;
      buffer_ = cursor_ = buffers_[turn_].get();
    }
  }

  // Gives a piece to the sink, straight or through the courier; whether it
  // went.
  bool hand_over(std::string_view piece) {
    if (piece.empty() || failed()) return false;
    if (courier_) {
      courier_->send(piece);
    } else if (!sink_(piece)) {
      failed_ = true;
    }
    return true;
  }

  const ReplySink& sink_;
  std::unique_ptr<char[]> buffers_[2];  // the second only with a courier
  std::size_t turn_ = 0;                // the buffer being made
  char* buffer_;
  char* cursor_;
  bool failed_ = false;  // the sink refused a piece given to it directly
  bool alone_ = false;   // no thread could be had for a courier
  std::size_t members_ = 0;
  // Last, so that it is gone, its pieces all out, before the buffers go.
  std::optional<Courier> courier_;
};

}  // namespace

Response error_response(std::string op, ErrorReply error) {
  Response response;
  response.ok = false;
  response.op = std::move(op);
  response.error = std::move(error);
  return response;
}

namespace {

// Seven bits a byte, lowest first; the top bit says another byte follows.
// At most ten bytes.
char* put_number(char* out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) *out++ = static_cast<char>(value | 0x80);
  *out++ = static_cast<char>(value);
  return out;
}

std::uint64_t take_number(std::string_view& packed) {
  std::uint64_t value = 0;
  for (unsigned shift = 0; !packed.empty() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(packed.front());
    packed.remove_prefix(1);
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

}  // namespace

void pack_match(std::string& packed, std::uint64_t line_number, std::string_view line) {
  char numbers[20];
  const char* end = put_number(put_number(numbers, line_number), line.size());
  packed.append(numbers, static_cast<std::size_t>(end - numbers));
  packed.append(line);
}

LineMatch unpack_match(std::string_view path, std::string_view& packed) {
  LineMatch match{path, take_number(packed), {}};
  const std::uint64_t length = take_number(packed);
  match.line = packed.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(length, packed.size())));
  packed.remove_prefix(match.line.size());
  return match;
}

std::string_view first_matches(std::string_view packed, std::uint64_t count) {
  std::string_view rest = packed;
  for (std::uint64_t i = 0; i < count && !rest.empty(); ++i) unpack_match({}, rest);
  return packed.substr(0, packed.size() - rest.size());
}

namespace {

// The hits of a large reply are made into text by several threads at once:
// escaping a hundred megabytes of lines on one thread, after the walk, was
// a sixth of the time of a search with a million hits; so are the paths of
// a large glob reply. They are cut into jobs of about JOB_BYTES of packed
// hits or path text each, made in turn by RENDER_THREADS threads into
// JOB_SLOTS buffers, and handed out in order; a thread waits for a free
// buffer, so at most JOB_SLOTS jobs are held at once.
constexpr std::size_t JOB_BYTES = std::size_t{64} << 10;
// Paths are made faster than hits, and a job each 64 KB made the writer wait
// for one job at a time, sleeping and woken for each.
constexpr std::size_t PATH_JOB_BYTES = std::size_t{256} << 10;
constexpr std::size_t PARALLEL_BYTES = std::size_t{4} << 20;  // below it one thread is as quick
constexpr unsigned RENDER_THREADS = 4;
constexpr std::size_t JOB_SLOTS = 2 * RENDER_THREADS;

// Part of one run's hits. A hit whose line is longer than a job is a span
// and a job of its own, which the writer makes itself a slice at a time, as
// it makes every hit of a smaller reply: a line of four megabytes that all
// needs escapes takes 24, more than a buffer should hold.
struct Span {
  const MatchRun* run;
  std::string_view packed;
  bool long_line = false;
};

// A growable text that, unlike std::string, leaves the room it grows by
// unwritten: the room asked for each hit is the most it could take, six
// times its line, and zeroing that first cost more than the escaping.
class JobText {
 public:
  void clear() { size_ = 0; }
  std::string_view view() const { return {data_.get(), size_}; }
  // At least `bytes` writable at end(); what is there before is kept.
  char* room(std::size_t bytes) {
    if (capacity_ - size_ < bytes) {
      const std::size_t capacity = std::max(size_ + bytes, 2 * capacity_);
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get() + size_;
  }
  // The text now ends at `end`, inside the room.
  void end_at(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One hit, `{"path":"...","line_number":N,"line":"..."}`, after a comma
// unless it is the first, onto the end of `text`.
void append_hit(JobText& text, bool first, std::string_view escaped_path, std::uint64_t line_number,
                std::string_view line) {
  constexpr std::string_view OPEN = ",{\"path\":\"";
  constexpr std::string_view NUMBER = "\",\"line_number\":";
  constexpr std::string_view LINE = ",\"line\":\"";
  constexpr std::string_view CLOSE = "\"}";
  const std::size_t most = OPEN.size() + escaped_path.size() + NUMBER.size() + NUMBER_ROOM + LINE.size() +
                           line.size() * ESCAPE_GROWTH + CLOSE.size();
  const std::string_view open = first ? OPEN.substr(1) : OPEN;
  char* out = std::copy(open.begin(), open.end(), text.room(most));
  out = std::copy(escaped_path.begin(), escaped_path.end(), out);
  out = std::copy(NUMBER.begin(), NUMBER.end(), out);
  out = std::to_chars(out, out + NUMBER_ROOM, line_number).ptr;
  out = std::copy(LINE.begin(), LINE.end(), out);
  out = escape_into(out, line.data(), line.size());
  out = std::copy(CLOSE.begin(), CLOSE.end(), out);
  text.end_at(out);
}

// `text` escaped into `out`, whose room is kept for the next one.
void escape_to(std::string& out, std::string_view text) {
  out.resize(text.size() * ESCAPE_GROWTH);
  out.resize(static_cast<std::size_t>(escape_into(out.data(), text.data(), text.size()) - out.data()));
}

// What a ParallelRenderer writes: count() jobs in reply order, each made
// into text by whichever thread takes it, but for those the writer writes
// itself (a line too long to be held whole).
class RenderJobs {
 public:
  RenderJobs() = default;
  RenderJobs(const RenderJobs&) = delete;
  RenderJobs& operator=(const RenderJobs&) = delete;
  virtual ~RenderJobs() = default;

  virtual std::size_t count() const = 0;
  // Job `job` onto the empty `text`; nothing for one the writer writes.
  virtual void make(std::size_t job, JobText& text) const = 0;
  virtual bool writes_itself(std::size_t /*job*/) const { return false; }
  // A job the writer writes itself, into `out`.
  virtual void write(std::size_t /*job*/, ReplyWriter& /*out*/) const {}
};

// The hits of the runs, cut into jobs of about JOB_BYTES of packed hits.
class HitJobs final : public RenderJobs {
 public:
  explicit HitJobs(const std::vector<MatchRun>& runs) {
    for (const MatchRun& run : runs) {
      // Fast path: a run no longer than a job holds no line longer than one
      // either, and is one span as it stands.
      if (run.packed.size() <= JOB_BYTES) {
        if (!run.packed.empty()) spans_.push_back({&run, run.packed});
        continue;
      }
      // A longer run is cut between its hits.
      for (std::string_view rest = run.packed; !rest.empty();) {
        std::string_view tail = rest;
        std::size_t taken = 0;
        while (!tail.empty() && taken < JOB_BYTES) {
          const std::string_view before = tail;
          if (unpack_match({}, tail).line.size() > JOB_BYTES) {
            if (taken > 0) tail = before;  // it goes on its own, next
            break;
          }
          taken = rest.size() - tail.size();
        }
        const bool long_line = taken == 0;
        if (long_line) taken = rest.size() - tail.size();
        spans_.push_back({&run, rest.substr(0, taken), long_line});
        rest = rest.substr(taken);
      }
    }
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      if (bytes == 0 || spans_[i].long_line || spans_[i - 1].long_line) {
        jobs_.push_back(i);
        bytes = 0;
      }
      bytes += spans_[i].packed.size();
      if (bytes >= JOB_BYTES) bytes = 0;
    }
    jobs_.push_back(spans_.size());
  }

  std::size_t count() const override { return jobs_.size() - 1; }

  void make(std::size_t job, JobText& text) const override {
    if (writes_itself(job)) return;
    std::string path;  // the run's path, escaped once for all its hits
    const MatchRun* path_of = nullptr;
    for (std::size_t i = jobs_[job]; i < jobs_[job + 1]; ++i) {
      const Span& span = spans_[i];
      if (span.run != path_of) {
        path_of = span.run;
        escape_to(path, span.run->path);
      }
      for (std::string_view packed = span.packed; !packed.empty();) {
        const LineMatch match = unpack_match({}, packed);
        // Only the reply's very first hit has no comma before it.
        append_hit(text, job == 0 && text.view().empty(), path, match.line_number, match.line);
      }
    }
  }

  bool writes_itself(std::size_t job) const override { return spans_[jobs_[job]].long_line; }

  void write(std::size_t job, ReplyWriter& out) const override {
    const Span& span = spans_[jobs_[job]];
    std::string_view packed = span.packed;
    const LineMatch match = unpack_match({}, packed);
    std::string path;
    escape_to(path, span.run->path);
    out.hit(job == 0, path, match.line_number, match.line);
  }

 private:
  std::vector<Span> spans_;
  std::vector<std::size_t> jobs_;  // job j is spans [jobs_[j], jobs_[j + 1])
};

// The glob paths, each `"` + the shared prefix + its own rest + `"`, cut
// into jobs of about PATH_JOB_BYTES of path text. A path is never longer than a
// file system lets a name chain be, so none is the writer's own.
class PathJobs final : public RenderJobs {
 public:
  PathJobs(const std::vector<std::string_view>& paths, std::string_view escaped_prefix)
      : paths_(paths), prefix_(escaped_prefix) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (bytes == 0) jobs_.push_back(i);
      bytes += prefix_.size() + paths_[i].size();
      if (bytes >= PATH_JOB_BYTES) bytes = 0;
    }
    jobs_.push_back(paths_.size());
  }

  std::size_t count() const override { return jobs_.size() - 1; }

  void make(std::size_t job, JobText& text) const override {
    for (std::size_t i = jobs_[job]; i < jobs_[job + 1]; ++i) {
      const std::string_view path = paths_[i];
      char* out = text.room(3 + prefix_.size() + path.size() * ESCAPE_GROWTH);
      if (i > 0) *out++ = ',';
      *out++ = '"';
      out = std::copy(prefix_.begin(), prefix_.end(), out);
      out = escape_into(out, path.data(), path.size());
      *out++ = '"';
      text.end_at(out);
    }
  }

 private:
  const std::vector<std::string_view>& paths_;
  std::string_view prefix_;
  std::vector<std::size_t> jobs_;  // job j is paths [jobs_[j], jobs_[j + 1])
};

// Makes jobs into text on RENDER_THREADS threads, JOB_SLOTS buffers in turn,
// and hands them to the writer in order.
class ParallelRenderer {
 public:
  explicit ParallelRenderer(const RenderJobs& jobs) : jobs_(jobs) {}
  ParallelRenderer(const ParallelRenderer&) = delete;
  ParallelRenderer& operator=(const ParallelRenderer&) = delete;

  ~ParallelRenderer() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Makes the jobs into text and hands the pieces to `out` in order. False
  // when no thread could be had: nothing was handed over then.
  bool render(ReplyWriter& out) {
    try {
      for (unsigned i = 0; i < RENDER_THREADS; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) return false;
    }
    try {
      write_jobs(out);
    } catch (...) {
      // The piece on its way may be a slot's text, which goes with this
      // renderer as the error unwinds: it must be out first.
      out.settle();
      throw;
    }
    // The last piece's buffer is this renderer's: it must be out before the
    // renderer goes.
    out.settle();
    return true;
  }

 private:
  void write_jobs(ReplyWriter& out) {
    const std::size_t count = jobs_.count();
    for (std::size_t job = 0; job < count && !out.failed(); ++job) {
      Slot& slot = slots_[job % JOB_SLOTS];
      {
        std::unique_lock<std::mutex> hold(lock_);
        made_.wait(hold, [&] { return slot.made == job + 1 || failure_; });
        // Most likely std::bad_alloc, reported as the serial writer's would be.
        if (failure_) std::rethrow_exception(failure_);
      }
      if (jobs_.writes_itself(job)) {
        jobs_.write(job, out);
        // What fits the writer's buffer with room to spare (a long line
        // with few escapes) goes in without a piece handed over, which
        // would have waited for the job before to be out: wait here.
        out.settle();
      }
      // In pieces no larger than the writer's own.
      for (std::string_view text = slot.text.view(); !text.empty() && !out.failed();) {
        const std::string_view piece = text.substr(0, REPLY_PIECE_BYTES);
        out.piece(piece);
        text.remove_prefix(piece.size());
      }
      // Handing this piece over waited for the one before to be out: its
      // buffer is free.
      {
        std::lock_guard<std::mutex> hold(lock_);
        written_ = job;
      }
      // One more job may be made now: one thread is woken, not all.
      room_.notify_one();
    }
  }

  struct Slot {
    JobText text;
    std::size_t made = 0;  // guarded by lock_: the job in it, plus one; 0 for none
  };

  void work() {
    const std::size_t count = jobs_.count();
    for (;;) {
      std::size_t job;
      {
        std::unique_lock<std::mutex> hold(lock_);
        // The next job's buffer last held the job JOB_SLOTS before it,
        // which must be out.
        room_.wait(hold, [&] { return stop_ || failure_ || next_ >= count || next_ < written_ + JOB_SLOTS; });
        if (stop_ || failure_ || next_ >= count) return;
        job = next_++;
      }
      Slot& slot = slots_[job % JOB_SLOTS];
      try {
        slot.text.clear();
        jobs_.make(job, slot.text);
      } catch (...) {
        {
          std::lock_guard<std::mutex> hold(lock_);
          if (!failure_) failure_ = std::current_exception();
        }
        made_.notify_one();
        room_.notify_all();
        return;
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        slot.made = job + 1;
      }
      made_.notify_one();  // only the writer waits for a job made
    }
  }

  const RenderJobs& jobs_;
  Slot slots_[JOB_SLOTS];
  std::mutex lock_;
  // Two waits, so that a wake goes only to whom it concerns: with one, each
  // job made woke every thread, and their rush for the lock cost the writer
  // more than the making.
  std::condition_variable made_;  // the writer's: a job is made
  std::condition_variable room_;  // the makers': a buffer is free
  std::size_t next_ = 0;          // guarded by lock_: the next job to make
  // Guarded by lock_: jobs before this one are out, their buffers free.
  // Starts as if job 0 were, which frees the first JOB_SLOTS buffers.
  std::size_t written_ = 0;
  bool stop_ = false;           // guarded by lock_
  std::exception_ptr failure_;  // guarded by lock_: what a thread making a job met
  std::vector<std::thread> threads_;
};

// Whether `jobs` went to `out` from several threads; false when no thread
// could be had, and nothing was handed over.
bool render_in_parallel(const RenderJobs& jobs, ReplyWriter& out) {
  ParallelRenderer renderer(jobs);
  return renderer.render(out);
}

}  // namespace

bool write_response(const Response& response, std::string_view suffix, const ReplySink& sink) {
  // The first part shared by all paths is escaped once, not once per path.
  std::string prefix;
  escape_to(prefix, response.paths_prefix);
  ReplyWriter out(sink);
  out.raw('{');
  out.key("ok");
  out.raw(response.ok ? "true" : "false");
  out.key("backend");
  out.string(BACKEND);
  out.key("op");
  out.string(response.op);

  out.key("matches");
  out.raw('[');
  bool first = true;
  std::size_t hit_bytes = 0;
  for (std::size_t i = 0; i < response.matches.size() && hit_bytes < PARALLEL_BYTES; ++i) {
    hit_bytes += response.matches[i].packed.size();
  }
  const bool rendered = hit_bytes >= PARALLEL_BYTES && render_in_parallel(HitJobs(response.matches), out);
  std::string path;  // the run's path, escaped once for all its hits
  const std::span<const MatchRun> runs = rendered ? std::span<const MatchRun>() : response.matches;
  for (const MatchRun& run : runs) {
    if (out.failed()) break;
    escape_to(path, run.path);
    for (std::string_view packed = run.packed; !packed.empty();) {
      const LineMatch match = unpack_match(run.path, packed);
      out.hit(first, path, match.line_number, match.line);
      first = false;
    }
  }
  out.raw(']');

  out.key("paths");
  out.raw('[');
  std::size_t path_bytes = 0;
  for (std::size_t i = 0; i < response.paths.size() && path_bytes < PARALLEL_BYTES; ++i) {
    path_bytes += prefix.size() + response.paths[i].size();
  }
  const bool paths_rendered =
      path_bytes >= PARALLEL_BYTES && render_in_parallel(PathJobs(response.paths, prefix), out);
  for (std::size_t i = 0; !paths_rendered && i < response.paths.size() && !out.failed(); ++i) {
    out.string_after(i == 0, prefix, response.paths[i]);
  }
  out.raw(']');

  out.key("visited");
  out.number(response.visited);
  out.key("files_skipped_size");
  out.number(response.files_skipped_size);
  out.key("files_skipped_binary");
  out.number(response.files_skipped_binary);
  out.key("dirs_pruned");
  out.number(response.dirs_pruned);
  out.key("elapsed_ms");
  out.number(response.elapsed_ms);

  out.key("truncated_reason");
  if (response.truncated_reason) {
    out.string(*response.truncated_reason);
  } else {
    out.raw("null");
  }
  out.key("error");
  if (response.error) {
    out.raw("{\"code\":");
    out.string(response.error->code);
    out.raw(",\"message\":");
    out.string(response.error->message);
    out.raw('}');
  } else {
    out.raw("null");
  }
  out.raw('}');
  out.raw(suffix);
  return out.finish();
}

std::string encode_response(const Response& response) {
  std::string text;
  const ReplySink append = [&text](std::string_view piece) {
    text.append(piece);
    return true;
  };
  write_response(response, {}, append);
  return text;
}

}  // namespace sidecar::protocol
