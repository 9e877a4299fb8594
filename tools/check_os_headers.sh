#!/usr/bin/env bash
# Fails when code above the platform layer names the operating system: a
# system header included, errno, or AT_FDCWD, in src/ outside src/platform/.
# Such code belongs behind the layer (src/platform/platform.h). Run by the
# test suite (layout.NothingAbovePlatformLayerNamesTheSystem).
set -euo pipefail
cd "$(dirname "$0")/.."
headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*<((unistd|fcntl|dirent|poll|signal|malloc|windows|errno|io)\.h|cerrno|(sys|linux)/[^>]*)>'
found=$({
  grep -rnE "$headers" src --include='*.h' --include='*.cpp' --exclude-dir=platform
  grep -rnwE 'errno|AT_FDCWD' src --include='*.h' --include='*.cpp' --exclude-dir=platform
} || true)
if [[ -n "$found" ]]; then
  echo "system headers or names above the platform layer (move them into src/platform):"
  echo "$found"
  exit 1
fi
