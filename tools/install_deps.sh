#!/usr/bin/env bash
# Installs with apt-get whatever a fresh machine lacks for building and
# testing (run as root). Quiet when everything is already there.
#   --tests also brings what tools/run_tests.sh needs: the test and benchmark
#   libraries, clang's sanitizer runtimes, the arm64 cross compiler and
#   qemu-user, the mingw-w64 cross compiler for Windows and Wine (wine64) to
#   run its tests, GoogleTest's sources (built for arm64 and Windows),
#   python3-jsonschema for the schema check and the Python client's tests,
#   what the package check uses, Node, npm and python3-venv for the npm
#   packages and wheels, clang-format and clang-tidy, and the UCD
#   (unicode-data) that the generated tables are checked against.
set -euo pipefail
need=()
lean=()  # installed without their recommendations (Wine's are a desktop's)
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
  dpkg -s googletest >/dev/null 2>&1 || need+=(googletest)
  dpkg -s python3-jsonschema >/dev/null 2>&1 || need+=(python3-jsonschema)
  command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
  command -v aarch64-linux-gnu-gcc >/dev/null || need+=(gcc-aarch64-linux-gnu)
  command -v qemu-aarch64 >/dev/null || need+=(qemu-user)
  command -v dpkg-deb >/dev/null || need+=(dpkg)
  # The npm packages and wheels: Node and npm (the machine's own where it has
  # them), venv with its bundled pip for the wheel installs.
  command -v node >/dev/null || need+=(nodejs)
  command -v npm >/dev/null || need+=(npm)
  dpkg -s python3-venv >/dev/null 2>&1 || need+=(python3-venv)
  command -v clang-format >/dev/null || need+=(clang-format)
  command -v run-clang-tidy >/dev/null || need+=(clang-tidy)
  dpkg -s unicode-data >/dev/null 2>&1 || need+=(unicode-data)
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
  command -v x86_64-w64-mingw32-gcc-posix >/dev/null || need+=(gcc-mingw-w64-x86-64-posix)
  [ -x /usr/lib/wine/wine64 ] || lean+=(wine64)
fi
if [ ${#need[@]} -gt 0 ] || [ ${#lean[@]} -gt 0 ]; then
  apt-get update -qq
fi
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [ ${#lean[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${lean[@]}" >/dev/null
fi
