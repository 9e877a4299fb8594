// Byte frequencies: ranks by hand, and the shares of text worked out from
// them once.
#include "regex/prefilter/byte_frequency.h"

#include <cmath>
#include <cstring>

namespace sidecar::regex {
namespace {

// Rough ranks of how often each byte occurs in source code and prose, from
// FREQUENCY_SPACE (the commonest) down. Only their order matters: they pick
// which offsets of a literal to scan for, the rarest.
constexpr int FREQUENCY_SPACE = 255;
constexpr int FREQUENCY_COMMON_LETTER = 220;  // e t a o i n s r
constexpr int FREQUENCY_LINE_BREAK = 170;     // line feed and tab
constexpr int FREQUENCY_LETTER = 160;         // the other lower-case letters
constexpr int FREQUENCY_CODE_PUNCTUATION = 150;
constexpr int FREQUENCY_DIGIT = 110;
constexpr int FREQUENCY_RARE_LETTER = 90;  // j q x z k v w, and most capitals
constexpr int FREQUENCY_PUNCTUATION = 70;  // the rest of printable ASCII
constexpr int FREQUENCY_RARE_CAPITAL = 40;
constexpr int FREQUENCY_NON_ASCII = 20;
constexpr int FREQUENCY_CONTROL = 5;

// A rough share of text for each byte, from its rank: a tenth for the
// commonest, halving every RANK_HALVING ranks below. Summed over classes
// this comes near what source code shows: about a tenth for the capitals,
// half for the lower-case letters, a few hundredths for the digits. It
// weighs runs of byte sets against each other and against strings.
constexpr double TOP_SHARE = 0.1;
constexpr double RANK_HALVING = 40;

}  // namespace

int byte_frequency(std::uint8_t b) {
  if (b == ' ') return FREQUENCY_SPACE;
  if (std::strchr("etaoinsr", b) != nullptr && b != 0) return FREQUENCY_COMMON_LETTER;
  if (b >= 'a' && b <= 'z')
    return std::strchr("jqxzkvw", b) != nullptr ? FREQUENCY_RARE_LETTER : FREQUENCY_LETTER;
  if (b == '\n' || b == '\t') return FREQUENCY_LINE_BREAK;
  if (std::strchr("();,._=*/-\"{}", b) != nullptr && b != 0) return FREQUENCY_CODE_PUNCTUATION;
  if (b >= '0' && b <= '9') return FREQUENCY_DIGIT;
  if (b >= 'A' && b <= 'Z') {
    return std::strchr("JQXZKVWY", b) != nullptr ? FREQUENCY_RARE_CAPITAL : FREQUENCY_RARE_LETTER;
  }
  if (b >= 0x21 && b < 0x7F) return FREQUENCY_PUNCTUATION;
  if (b >= 0x80) return FREQUENCY_NON_ASCII;
  return FREQUENCY_CONTROL;
}

const std::array<double, 256>& byte_shares() {
  static const std::array<double, 256> shares = [] {
    std::array<double, 256> s{};
    for (int b = 0; b < 256; ++b) {
      s[b] = TOP_SHARE *
             std::exp2((byte_frequency(static_cast<std::uint8_t>(b)) - FREQUENCY_SPACE) / RANK_HALVING);
    }
    return s;
  }();
  return shares;
}

double share_of(const base::ByteSet& s) {
  const std::array<double, 256>& shares = byte_shares();
  double share = 0;
  s.for_each([&](std::uint8_t b) { share += shares[b]; });
  return share;
}

}  // namespace sidecar::regex
