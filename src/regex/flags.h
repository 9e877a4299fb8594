// The flags a pattern is read under. A leaf: the parser, the translation and
// callers that start a pattern with flags set all include it.
#pragma once

namespace sidecar::regex {

// Flags a pattern starts with; inline flags change them for parts of it.
struct Flags {
  bool case_insensitive = false;      // i
  bool multi_line = false;            // m
  bool dot_matches_new_line = false;  // s
  bool swap_greed = false;            // U
  bool ignore_whitespace = false;     // x
  bool unicode = true;                // u
  bool crlf = false;                  // R
};

}  // namespace sidecar::regex
