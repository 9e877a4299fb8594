#!/usr/bin/env bash
# Installs with apt-get whatever a fresh machine lacks for building and
# testing (run as root). Quiet when everything is already there.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v setpriv >/dev/null || need+=(util-linux)
if [ "${1:-}" = "--tests" ]; then
  command -v clang++ >/dev/null || need+=(clang)
  dpkg -s libgtest-dev >/dev/null 2>&1 || need+=(libgtest-dev)
  dpkg -s libgmock-dev >/dev/null 2>&1 || need+=(libgmock-dev)
  dpkg -s libbenchmark-dev >/dev/null 2>&1 || need+=(libbenchmark-dev)
  dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
