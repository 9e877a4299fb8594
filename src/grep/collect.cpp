// How a selected line becomes the text a reply reports (collect.h).
#include "grep/collect.h"

#include "base/utf8.h"

namespace sidecar::grep {

namespace {

std::string_view without_terminator(std::string_view line) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return line;
}

}  // namespace

std::string_view reported_line(std::string_view line, base::TextArena& arena) {
  line = without_terminator(line);
  if (base::is_valid_utf8(line)) return arena.copy(line);
  return arena.copy(base::to_utf8_lossy(line));
}

std::string_view reported_scanned_line(std::string_view line) { return without_terminator(line); }

}  // namespace sidecar::grep
