#!/usr/bin/env bash
# Builds NOTA and runs every test it has:
#   1. the normal build: unit tests, the program end to end under both
#      names, crashmail and binkd as real peers, the install, the
#      benchmark's smoke run;
#   2. the same suite (but the Debian package) built with AddressSanitizer
#      and UndefinedBehaviorSanitizer;
#   3. each fuzz target for a short while from its committed corpus.
# Stops at the first stage that fails, with a nonzero exit status.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${NOTA_FUZZ_SECONDS:-20}

echo "== build and test"
cmake -S . -B build -DNOTA_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== build and test with sanitizers"
# An empty factory semaphore here, the defaults above.
cmake -S . -B build-sanitize -DNOTA_SANITIZE=ON -DNOTA_WERROR=ON -DNOTA_SEMAPHORE=
cmake --build build-sanitize -j"$jobs"
# The package test builds a tree of its own, so it has nothing to add here;
# the file system suite runs nota under strace, where LeakSanitizer can't.
ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -E install_deb_package -LE filesystems

echo "== fuzz for ${fuzz_seconds} s a target"
CXX=clang++ cmake -S . -B build-fuzz -DNOTA_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz -j"$jobs"
bash fuzz/run_fuzzers.sh build-fuzz "$fuzz_seconds"
