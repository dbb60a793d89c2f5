#!/usr/bin/env bash
# Installs what the Arm cross builds need, 32-bit (armv7-a, soft-float ABI)
# and 64-bit (AArch64): the GNU cross compilers and binutils, clang + lld,
# qemu-user to run the tests, and the GoogleTest sources that the cross
# builds compile themselves.
# Installs nothing when everything is already there. Run as root:
#   sudo scripts/setup-arm.sh
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

# Debian packages we need, each with a file that proves it is installed.
# (A command name or path; dpkg-query is the final word.)
packages=(
    g++-arm-linux-gnueabi     # arm-linux-gnueabi-g++, pulls gcc, binutils, libc6-dev-armel-cross
    binutils-arm-linux-gnueabi
    libc6-dev-armel-cross     # sysroot in /usr/arm-linux-gnueabi
    g++-aarch64-linux-gnu     # aarch64-linux-gnu-g++
    binutils-aarch64-linux-gnu
    libc6-dev-arm64-cross     # sysroot in /usr/aarch64-linux-gnu
    qemu-user                 # qemu-arm, qemu-aarch64
    clang
    lld
    llvm                      # llvm-readelf / llvm-objdump
    googletest                # /usr/src/googletest
    libgtest-dev              # native find_package(GTest)
    cmake
)

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    if [[ "$status" != "installed" ]]; then
        missing+=("$pkg")
    fi
done

# The package can be installed yet the tool gone (or the other way round on
# images that bundle tools without dpkg records); check what we really use.
for tool in arm-linux-gnueabi-gcc arm-linux-gnueabi-g++ arm-linux-gnueabi-readelf \
            aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ aarch64-linux-gnu-readelf \
            aarch64-linux-gnu-objdump qemu-arm qemu-aarch64 clang clang++ ld.lld; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "setup-arm: $tool not found" >&2
        case "$tool" in
            arm-linux-gnueabi-readelf) missing+=(binutils-arm-linux-gnueabi) ;;
            arm-linux-gnueabi-*) missing+=(g++-arm-linux-gnueabi) ;;
            aarch64-linux-gnu-readelf|aarch64-linux-gnu-objdump) missing+=(binutils-aarch64-linux-gnu) ;;
            aarch64-linux-gnu-*) missing+=(g++-aarch64-linux-gnu) ;;
            qemu-arm|qemu-aarch64) missing+=(qemu-user) ;;
            clang|clang++) missing+=(clang) ;;
            ld.lld) missing+=(lld) ;;
        esac
    fi
done
if [[ ! -f /usr/src/googletest/CMakeLists.txt ]]; then
    missing+=(googletest)
fi
if [[ ! -f /usr/aarch64-linux-gnu/include/stdio.h ]]; then
    missing+=(libc6-dev-arm64-cross)
fi

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "setup-arm: all Arm cross build packages present"
    exit 0
fi

# De-duplicate while keeping order.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
echo "setup-arm: installing ${missing[*]}"

if [[ $(id -u) -ne 0 ]]; then
    echo "setup-arm: must run as root to install packages" >&2
    exit 1
fi

apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"

for tool in arm-linux-gnueabi-g++ aarch64-linux-gnu-g++ aarch64-linux-gnu-objdump \
            qemu-arm qemu-aarch64 clang++ ld.lld; do
    command -v "$tool" >/dev/null 2>&1 || { echo "setup-arm: $tool still missing" >&2; exit 1; }
done
[[ -f /usr/src/googletest/CMakeLists.txt ]] || { echo "setup-arm: /usr/src/googletest missing" >&2; exit 1; }
[[ -f /usr/aarch64-linux-gnu/include/stdio.h ]] || { echo "setup-arm: /usr/aarch64-linux-gnu sysroot missing" >&2; exit 1; }
echo "setup-arm: done"
