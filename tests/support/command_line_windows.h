// A command line for CreateProcessW, word by word, for the Windows files of
// the test support only.
#pragma once

#include <string>

namespace sidecar::testing {

// Appends `word` quoted as CommandLineToArgvW and the C runtime read it back:
// backslashes are literal except before a quote, where they are doubled. A
// word with no blank or quote in it goes as it is.
inline void append_quoted(std::wstring& line, const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

}  // namespace sidecar::testing
