#!/usr/bin/env bash
# Installs what a native build and its tests need on Debian 12.  Installs
# nothing when everything is already there.  Run as root (CI and the README's
# commands do).
#   scripts/setup.sh            the native build, its tests and benchmarks
#   scripts/setup.sh --minimal  only what building and running the command-line
#                               tool needs (a compiler, CMake, the tool's libraries)
set -euo pipefail

packages=(cmake g++ gcc make pkg-config libsndfile1-dev libcli11-dev libfmt-dev nlohmann-json3-dev
          libtomlplusplus-dev)
# The tool's live commands: PortAudio and Boost.Lockfree's ring; the
# PulseAudio server their tests start, and ALSA's plugin that reaches it.
packages+=(portaudio19-dev libboost-dev)
# The store: SQLite, PostgreSQL's client library, and libcrypto for SHA-256.
packages+=(libsqlite3-dev libpq-dev libssl-dev)
if [[ "${1:-}" != "--minimal" ]]; then
    packages+=(clang lld libgtest-dev binutils python3 default-jdk-headless
               libbenchmark-dev libfftw3-dev libkissfft-dev libclang-rt-14-dev valgrind)
    packages+=(pulseaudio libasound2-plugins)
    # arecord, which the README's example pipes into the tool.
    packages+=(alsa-utils)
    # The PostgreSQL server the store's tests start.
    packages+=(postgresql)
    # groff, which the manual page's test renders it with.
    packages+=(groff-base)
    # rsvg-convert, which renders the tool's SVG pictures in the tests.
    packages+=(librsvg2-bin)
    # The browser that renders the HTML report in its tests (headless).
    packages+=(chromium)
    # The Python package, its tests and its Dask example.
    packages+=(pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-venv python3-pip
               python3-setuptools python3-wheel python3-dask python3-distributed python3-pandas python3-psycopg2)
fi

missing=()
for pkg in "${packages[@]}"; do
    if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)" != installed ]]; then
        missing+=("$pkg")
    fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages ${missing[*]}; run as root to install them" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
