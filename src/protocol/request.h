// Request: the one JSON document a host writes to standard input, decoded
// strictly; every failure is a message with its " at line L column C" suffix.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sidecar::protocol {

// Tool and cache directories that hold nothing a person searches for; used
// when the request gives no exclude_dirs of its own.
constexpr std::array<std::string_view, 19> DEFAULT_EXCLUDED_DIRS = {
    ".git",        ".hg",           ".svn",        "node_modules", ".venv",        "venv", "env",
    "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache",  "target",       "dist", "build",
    ".cache",      "history",       "tmp",         "daemons",      ".notification"};

constexpr std::uint64_t DEFAULT_MAX_RESULTS = 50;
constexpr std::uint64_t DEFAULT_MAX_VISITED = 20000;
constexpr std::uint64_t DEFAULT_WALLTIME_MS = 8000;
constexpr std::uint64_t DEFAULT_MAX_FILE_BYTES = 4194304;

struct Request {
  std::string op;
  std::string root;  // path texts exactly as received: Linux paths are bytes
  std::string path;
  std::string pattern;
  std::uint64_t max_results = DEFAULT_MAX_RESULTS;
  std::uint64_t max_visited = DEFAULT_MAX_VISITED;
  std::uint64_t walltime_ms = DEFAULT_WALLTIME_MS;
  std::uint64_t max_file_bytes = DEFAULT_MAX_FILE_BYTES;
  std::vector<std::string> exclude_dirs;  // DEFAULT_EXCLUDED_DIRS when absent
};

// Decodes the whole standard-input text (already known to be valid UTF-8).
// The error is the message that follows "parse request: " in the reply,
// position suffix included. Never recurses on the input's nesting.
base::Result<Request, std::string> decode_request(std::string_view text);

}  // namespace sidecar::protocol
