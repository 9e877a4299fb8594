// A record of the requests and replies that the tests exercise, for the
// check of the protocol's JSON Schemas (tests/schema/). Each call appends
// one line to the file named by SIDECAR_PROTOCOL_LOG, and does nothing when
// that is unset; the lines of concurrent test processes never interleave.
#pragma once

#include <string_view>

namespace sidecar::testing {

// A request that the decoder accepted or refused.
void log_request(std::string_view request, bool accepted);

// One run of the binary: the bytes on its standard input, those on its
// standard output, and its exit status (-1 when it did not exit).
void log_exchange(std::string_view request, std::string_view reply, int exit_status);

}  // namespace sidecar::testing
