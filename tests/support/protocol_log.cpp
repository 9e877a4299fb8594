// One line per record, fields separated by tabs, texts in hexadecimal (they
// may hold any bytes): "request HEX 0|1" and "exchange HEX HEX STATUS".
#include "support/protocol_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/append_file.h"

namespace sidecar::testing {
namespace {

void append_hex(std::string& out, std::string_view bytes) {
  constexpr char DIGITS[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out.push_back(DIGITS[c >> 4]);
    out.push_back(DIGITS[c & 15]);
  }
}

// A record that cannot be written ends the test process: the schema check
// must never pass on a log with holes.
void append_line(const std::string& line) {
  const char* path = std::getenv("SIDECAR_PROTOCOL_LOG");
  if (path == nullptr || *path == '\0') return;
  if (!append_to_file(path, line)) {
    std::perror(path);
    std::abort();
  }
}

}  // namespace

void log_request(std::string_view request, bool accepted) {
  std::string line = "request\t";
  append_hex(line, request);
  line += accepted ? "\t1\n" : "\t0\n";
  append_line(line);
}

void log_exchange(std::string_view request, std::string_view reply, int exit_status) {
  std::string line = "exchange\t";
  append_hex(line, request);
  line += '\t';
  append_hex(line, reply);
  line += '\t' + std::to_string(exit_status) + '\n';
  append_line(line);
}

}  // namespace sidecar::testing
