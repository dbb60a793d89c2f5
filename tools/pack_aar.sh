#!/usr/bin/env bash
# Packs Android builds of libtoneprobe.so and its header into one Android
# Archive (AAR) with a Prefab package, the form in which Android apps take
# native libraries:
#
#   tools/pack_aar.sh --lib armeabi-v7a=PATH/libtoneprobe.so \
#                     --lib arm64-v8a=PATH/libtoneprobe.so \
#                     --header include/toneprobe.h --license LICENSE \
#                     --version X.Y.Z --ndk NDK_MAJOR --out DIR
#
# writes DIR/toneprobe-X.Y.Z.aar holding
#
#   AndroidManifest.xml
#   LICENSE                            (the licence the library ships under)
#   prefab/prefab.json
#   prefab/modules/toneprobe/module.json
#   prefab/modules/toneprobe/include/toneprobe.h
#   prefab/modules/toneprobe/libs/android.<abi>/abi.json
#   prefab/modules/toneprobe/libs/android.<abi>/libtoneprobe.so
#   jni/<abi>/libtoneprobe.so          (for apps that do not use Prefab)
#
# for each ABI given a --lib (any of ABIS, at least one).  An app then declares
#   android { buildFeatures { prefab = true } }
# and in its CMakeLists.txt
#   find_package(toneprobe REQUIRED CONFIG)
#   target_link_libraries(app PRIVATE toneprobe::toneprobe)
#
# --lib takes ABI=PATH, once per ABI; a bare PATH is the armeabi-v7a library.
# An argument is ABI=PATH when the text before its first '=' holds no '/'
# (write ./NAME for a bare path whose file name has an '=').  Every library
# must be an ELF shared object of its ABI's class and machine; an unknown ABI
# or an ABI given twice is refused.
# --version must match the TONEPROBE_VERSION_* macros of the header.
# NDK_MAJOR is the major version of the NDK the library was built with.
#
# The archive is the same bytes for the same inputs (sorted entries, fixed
# times).  It is written with zip when that is installed, otherwise with
# python3's zipfile; TONEPROBE_AAR_ARCHIVER=zip|python picks one.
#
# Prints the archive's path and exits 0.  Bad usage or bad inputs exit 2 with
# one line on stderr.
set -euo pipefail
export LC_ALL=C

# The ABIs packed, each with its ELF class (1: 32-bit, 2: 64-bit), machine
# (40: Arm, 183: AArch64) and minimum API level.  To add one, append it here
# and pass --lib ABI=PATH for it.
ABIS=(armeabi-v7a arm64-v8a)
declare -A ABI_ELF_CLASS=([armeabi-v7a]=1 [arm64-v8a]=2)
declare -A ABI_ELF_MACHINE=([armeabi-v7a]=40 [arm64-v8a]=183)
declare -A ABI_API=([armeabi-v7a]=31 [arm64-v8a]=31)
# The ABI of a bare --lib PATH, as before there was more than one.
BARE_LIB_ABI=armeabi-v7a
MIN_SDK=31
MANIFEST_PACKAGE=org.toneprobe

die() {
    echo "pack_aar.sh: $*" >&2
    exit 2
}

usage() {
    echo "usage: pack_aar.sh --lib [ABI=]PATH [--lib ABI=PATH]... --header toneprobe.h" \
        "--license LICENSE --version X.Y.Z --ndk NDK_MAJOR --out DIR (ABI: ${ABIS[*]})" >&2
    exit 2
}

declare -A libs=()
header="" license="" version="" ndk="" out=""
while (($#)); do
    case "$1" in
        --lib)
            (($# >= 2)) || usage
            if [[ "$2" == *=* && "${2%%=*}" != */* ]]; then
                abi="${2%%=*}" path="${2#*=}"
                [[ -n "${ABI_ELF_CLASS[$abi]+set}" ]] ||
                    die "unknown ABI '$abi' in --lib $2 (known: ${ABIS[*]})"
            else
                abi="$BARE_LIB_ABI" path="$2"
            fi
            [[ -z "${libs[$abi]+set}" ]] ||
                die "$abi is given twice (--lib ${libs[$abi]} and --lib $path)"
            libs[$abi]="$path"
            shift 2 ;;
        --header) (($# >= 2)) || usage; header="$2"; shift 2 ;;
        --license) (($# >= 2)) || usage; license="$2"; shift 2 ;;
        --version) (($# >= 2)) || usage; version="$2"; shift 2 ;;
        --ndk) (($# >= 2)) || usage; ndk="$2"; shift 2 ;;
        --out) (($# >= 2)) || usage; out="$2"; shift 2 ;;
        -h|--help) usage ;;
        *) echo "pack_aar.sh: unknown argument: $1" >&2; usage ;;
    esac
done
[[ -n "$header" && -n "$license" && -n "$version" && -n "$ndk" && -n "$out" ]] || usage
((${#libs[@]} > 0)) || die "no --lib given: pass --lib ABI=PATH for at least one of ${ABIS[*]}"

# The ABIs packed, in the order of ABIS.
packed_abis=()
for abi in "${ABIS[@]}"; do
    [[ -z "${libs[$abi]+set}" ]] || packed_abis+=("$abi")
done

[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "version '$version' is not X.Y.Z"
[[ "$ndk" =~ ^[1-9][0-9]*$ ]] || die "NDK major version '$ndk' is not a positive number"
[[ -f "$header" ]] || die "header not found: $header"
[[ -f "$license" ]] || die "licence file not found: $license"

header_version=""
for part in MAJOR MINOR PATCH; do
    n=$(sed -n "s/^#define TONEPROBE_VERSION_${part} \([0-9][0-9]*\)\$/\1/p" "$header")
    [[ -n "$n" ]] || die "header $header defines no TONEPROBE_VERSION_${part}"
    header_version+="${header_version:+.}$n"
done
[[ "$header_version" == "$version" ]] ||
    die "version $version does not match the header's $header_version"

# Reads the ELF identification and e_machine (little-endian, as every Android
# ABI is) and refuses anything but a shared object of the ABI's class and
# machine.
check_library() {
    local abi="$1" lib="$2" bytes=()
    [[ -f "$lib" ]] || die "library for $abi not found: $lib"
    read -r -a bytes < <(od -An -v -tu1 -N20 -- "$lib" | tr -s ' \n' '  ') || true
    if ((${#bytes[@]} < 20)) || [[ "${bytes[*]:0:4}" != "127 69 76 70" ]]; then
        die "$lib is not an ELF file"
    fi
    local class=${bytes[4]} data=${bytes[5]}
    local type=$((bytes[16] | bytes[17] << 8)) machine=$((bytes[18] | bytes[19] << 8))
    local want_class=${ABI_ELF_CLASS[$abi]} want_machine=${ABI_ELF_MACHINE[$abi]}
    if ((class != want_class || data != 1 || type != 3 || machine != want_machine)); then
        die "$lib is not an ELF shared object for $abi (ELF class $class, data $data, type $type, machine $machine)"
    fi
}

for abi in "${packed_abis[@]}"; do
    check_library "$abi" "${libs[$abi]}"
done

archiver="${TONEPROBE_AAR_ARCHIVER:-}"
if [[ -z "$archiver" ]]; then
    if command -v zip >/dev/null 2>&1; then archiver=zip; else archiver=python; fi
fi
case "$archiver" in
    zip) command -v zip >/dev/null 2>&1 || die "zip is not installed" ;;
    python) command -v "${PYTHON:-python3}" >/dev/null 2>&1 || die "python3 is not installed" ;;
    *) die "TONEPROBE_AAR_ARCHIVER must be zip or python, not '$archiver'" ;;
esac

mkdir -p -- "$out" || die "cannot create $out"
aar="$out/toneprobe-$version.aar"
work=$(mktemp -d "${TMPDIR:-/tmp}/toneprobe-aar.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
stage="$work/root"
tmp_aar="$work/out.aar"

module="$stage/prefab/modules/toneprobe"
mkdir -p "$module/include"

cat >"$stage/AndroidManifest.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="$MANIFEST_PACKAGE">
    <uses-sdk android:minSdkVersion="$MIN_SDK" />
</manifest>
EOF

cat >"$stage/prefab/prefab.json" <<EOF
{
  "schema_version": 2,
  "name": "toneprobe",
  "version": "$version",
  "dependencies": []
}
EOF

cat >"$module/module.json" <<EOF
{
  "export_libraries": [],
  "library_name": "libtoneprobe",
  "android": {}
}
EOF

cp -- "$header" "$module/include/toneprobe.h"
cp -- "$license" "$stage/LICENSE"

for abi in "${packed_abis[@]}"; do
    libdir="$module/libs/android.$abi"
    mkdir -p "$libdir" "$stage/jni/$abi"
    cat >"$libdir/abi.json" <<EOF
{
  "abi": "$abi",
  "api": ${ABI_API[$abi]},
  "ndk": $ndk,
  "stl": "none",
  "static": false
}
EOF
    cp -- "${libs[$abi]}" "$libdir/libtoneprobe.so"
    cp -- "${libs[$abi]}" "$stage/jni/$abi/libtoneprobe.so"
done

# Fixed permissions and times (1980-01-01, the earliest a zip entry holds)
# make the archive depend on the inputs only.
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -type f -exec touch -d '1980-01-01 00:00:00 UTC' {} +

if [[ "$archiver" == zip ]]; then
    # -X: no uid/gid or extra time fields, -D: no directory entries.
    (cd "$stage" && find . -type f | sed 's|^\./||' | sort |
        TZ=UTC zip -q -X -D -9 "$tmp_aar" -@) || die "zip failed"
else
    "${PYTHON:-python3}" - "$stage" "$tmp_aar" <<'EOF' || die "python3 zipfile failed"
import os, sys, zipfile
stage, target = sys.argv[1], sys.argv[2]
names = sorted(
    os.path.relpath(os.path.join(root, f), stage)
    for root, _, files in os.walk(stage) for f in files)
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for name in names:
        info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o100644 << 16
        info.create_system = 3  # Unix, so the mode above is read
        with open(os.path.join(stage, name), "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
EOF
fi
mv -f -- "$tmp_aar" "$aar" || die "cannot write $aar"
echo "$aar"
