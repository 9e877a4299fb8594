// UTF-8 validation. Every byte of every searched file passes through here, so
// runs of ASCII are skipped 32 bytes at a time before any decoding is done.
#pragma once

#include <cstddef>
#include <string_view>

namespace sidecar::base {

// Well-formed UTF-8 as the standard defines it: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// What one validating pass learned about a text. `ascii` means no byte is
// 0x80 or above, which makes the text valid too.
struct Utf8Scan {
  bool valid;
  bool ascii;
};

// is_valid_utf8, also telling whether the text was all ASCII; that costs
// nothing extra, as the validator skips ASCII runs before it decodes.
Utf8Scan scan_utf8(std::string_view text);

// Length of the longest prefix of `text` that is well-formed UTF-8 and ends
// on a character boundary.
std::size_t valid_utf8_prefix(std::string_view text);

}  // namespace sidecar::base
