#!/usr/bin/env bash
# Checks the Android Archive that tools/pack_aar.sh writes.
#
#   check_aar.sh --pack PACK_AAR_SH --work DIR --lib ABI=LIB [--lib ABI=LIB]...
#                --header HEADER --license LICENSE --version X.Y.Z --ndk N
#                [--python PYTHON3]
#     packs the LIBs, HEADER and LICENSE under DIR with each archiver (python3's
#     zipfile, and zip when installed), checks every archive, checks that
#     packing is repeatable (and independent of the order of the --lib
#     arguments), and that pack_aar.sh refuses bad inputs.
#
#   check_aar.sh --aar FILE --lib ABI=LIB [--lib ABI=LIB]... --header HEADER
#                --license LICENSE --version X.Y.Z --ndk N [--python PYTHON3]
#     checks an existing archive only.
#
# ABI is armeabi-v7a or arm64-v8a, each at most once; a bare LIB is the
# armeabi-v7a library, as for pack_aar.sh.
#
# An archive passes when it holds exactly the entries for the ABIs given (no
# more, no fewer), every JSON file parses and holds exactly the expected
# fields and values (types included), the manifest is well-formed and asks for
# API 31, and every packed library, the header and the licence are byte for
# byte the LIB of their ABI, HEADER and LICENSE.
#
# Prints one line per check ("ok: ..." or "FAIL: ..."), then "aar check
# passed" and exits 0, or "aar check failed: N problems" and exits 1.  Bad
# usage exits 2.
set -euo pipefail
export LC_ALL=C

usage() {
    echo "usage: check_aar.sh (--pack PACK_AAR_SH --work DIR | --aar FILE)" \
        "--lib [ABI=]LIB [--lib ABI=LIB]... --header HEADER --license LICENSE" \
        "--version X.Y.Z --ndk N" \
        "[--python PYTHON3]" >&2
    exit 2
}

# The ABIs pack_aar.sh knows, each with its ELF class and machine.
ABIS=(armeabi-v7a arm64-v8a)
declare -A ABI_ELF_CLASS=([armeabi-v7a]=1 [arm64-v8a]=2)
declare -A ABI_ELF_MACHINE=([armeabi-v7a]=40 [arm64-v8a]=183)

declare -A libs=()
pack="" work="" aar="" header="" license="" version="" ndk="" python=python3
while (($#)); do
    (($# >= 2)) || usage
    case "$1" in
        --pack) pack="$2" ;;
        --work) work="$2" ;;
        --aar) aar="$2" ;;
        --lib)
            if [[ "$2" == *=* && "${2%%=*}" != */* ]]; then
                abi="${2%%=*}" path="${2#*=}"
            else
                abi=armeabi-v7a path="$2"
            fi
            if [[ -z "${ABI_ELF_CLASS[$abi]+set}" ]]; then
                echo "check_aar.sh: unknown ABI '$abi' (known: ${ABIS[*]})" >&2
                exit 2
            fi
            if [[ -n "${libs[$abi]+set}" ]]; then
                echo "check_aar.sh: --lib given twice for $abi" >&2
                exit 2
            fi
            libs[$abi]="$path" ;;
        --header) header="$2" ;;
        --license) license="$2" ;;
        --version) version="$2" ;;
        --ndk) ndk="$2" ;;
        --python) python="$2" ;;
        *) echo "check_aar.sh: unknown argument: $1" >&2; usage ;;
    esac
    shift 2
done
((${#libs[@]} > 0)) || usage
[[ -n "$header" && -n "$license" && -n "$version" && -n "$ndk" ]] || usage
if [[ -n "$pack" ]]; then
    [[ -n "$work" && -z "$aar" ]] || usage
else
    [[ -n "$aar" && -z "$work" ]] || usage
fi

# The ABIs given, in the order of ABIS, and their --lib arguments.
given_abis=() lib_args=()
for abi in "${ABIS[@]}"; do
    if [[ -n "${libs[$abi]+set}" ]]; then
        given_abis+=("$abi")
        lib_args+=(--lib "$abi=${libs[$abi]}")
    fi
done
for f in "${libs[@]}" "$header" "$license" ${pack:+"$pack"}; do
    [[ -f "$f" ]] || { echo "check_aar.sh: not found: $f" >&2; exit 2; }
done
command -v "$python" >/dev/null 2>&1 || { echo "check_aar.sh: no $python" >&2; exit 2; }

failures=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Checks one archive; prints ok/FAIL lines and returns the number of failures.
check_archive() {
    local abi abi_libs=()
    for abi in "${given_abis[@]}"; do
        abi_libs+=("$abi=${libs[$abi]}")
    done
    "$python" - "$1" "$header" "$license" "$version" "$ndk" "${abi_libs[@]}" <<'EOF'
import json, sys, zipfile, zlib
import xml.etree.ElementTree as ET

aar, header, licence, version, ndk = sys.argv[1:6]
abi_libs = [arg.split("=", 1) for arg in sys.argv[6:]]
ANDROID = "{http://schemas.android.com/apk/res/android}"
MODULE = "prefab/modules/toneprobe/"
failures = 0
# What reading a damaged entry may raise.
READ_ERRORS = (zipfile.BadZipFile, zlib.error, EOFError, OSError, NotImplementedError)

def ok(msg):
    print("ok: " + msg)

def fail(msg):
    global failures
    failures += 1
    print("FAIL: " + msg)

def same(a, b):
    """Equal values of equal types all the way down (so 31 is not "31" and
    false is not 0)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b

expected_json = {
    "prefab/prefab.json": {"schema_version": 2, "name": "toneprobe", "version": version,
                           "dependencies": []},
    MODULE + "module.json": {"export_libraries": [], "library_name": "libtoneprobe",
                             "android": {}},
}
# Each entry's content and the file it comes from.
expected_bytes = {
    MODULE + "include/toneprobe.h": (open(header, "rb").read(), header),
    "LICENSE": (open(licence, "rb").read(), licence),
}
for abi, lib in abi_libs:
    libdir = f"{MODULE}libs/android.{abi}/"
    expected_json[libdir + "abi.json"] = {"abi": abi, "api": 31, "ndk": int(ndk),
                                          "stl": "none", "static": False}
    with open(lib, "rb") as f:
        lib_bytes = f.read()
    expected_bytes[libdir + "libtoneprobe.so"] = (lib_bytes, lib)
    expected_bytes[f"jni/{abi}/libtoneprobe.so"] = (lib_bytes, lib)
expected_names = sorted(["AndroidManifest.xml", *expected_json, *expected_bytes])

try:
    z = zipfile.ZipFile(aar)
except (OSError, zipfile.BadZipFile) as e:
    print(f"FAIL: {aar} is not a zip archive: {e}")
    sys.exit(1)

with z:
    names = sorted(z.namelist())
    if names == expected_names:
        ok("entries are exactly: " + " ".join(expected_names))
    else:
        missing = sorted(set(expected_names) - set(names))
        extra = sorted(set(names) - set(expected_names))
        dups = sorted({n for n in names if names.count(n) > 1})
        fail(f"entries differ: missing {missing}, unexpected {extra}, repeated {dups}")

    try:
        bad = z.testzip()
    except READ_ERRORS as e:
        fail(f"an entry cannot be decompressed: {e}")
    else:
        if bad is None:
            ok("every entry reads back with its CRC")
        else:
            fail(f"entry {bad} is corrupt")

    def read(name):
        try:
            return z.read(name)
        except KeyError:
            fail(f"{name}: not in the archive")
        except READ_ERRORS as e:
            fail(f"{name}: cannot be read: {e}")
        return None

    for name, want in expected_json.items():
        data = read(name)
        if data is None:
            continue
        try:
            got = json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            fail(f"{name}: not valid JSON: {e}")
            continue
        if same(got, want):
            ok(f"{name} = {json.dumps(want, sort_keys=True)}")
        else:
            fail(f"{name} is {json.dumps(got, sort_keys=True)}, expected "
                 f"{json.dumps(want, sort_keys=True)}")

    for name, (want, source) in expected_bytes.items():
        data = read(name)
        if data is None:
            continue
        if data == want:
            ok(f"{name} is identical to {source}")
        else:
            fail(f"{name} differs from {source} ({len(data)} bytes, expected {len(want)})")

    data = read("AndroidManifest.xml")
    if data is not None:
        try:
            root = ET.fromstring(data)
        except ET.ParseError as e:
            fail(f"AndroidManifest.xml is not well-formed XML: {e}")
        else:
            sdk = root.findall("uses-sdk")
            min_sdk = sdk[0].get(ANDROID + "minSdkVersion") if len(sdk) == 1 else None
            if root.tag != "manifest":
                fail(f"AndroidManifest.xml: root element is <{root.tag}>, not <manifest>")
            elif not root.get("package"):
                fail("AndroidManifest.xml: <manifest> has no package")
            elif min_sdk != "31":
                fail(f"AndroidManifest.xml: want one <uses-sdk android:minSdkVersion=\"31\"/>, "
                     f"found {len(sdk)} with minSdkVersion {min_sdk!r}")
            else:
                ok(f"AndroidManifest.xml: package {root.get('package')}, minSdkVersion 31")

sys.exit(min(failures, 100))
EOF
}

run_check_archive() {
    local rc=0
    check_archive "$1" || rc=$?
    failures=$((failures + rc))
}

if [[ -n "$aar" ]]; then
    echo "checking $aar"
    run_check_archive "$aar"
else
    mkdir -p -- "$work"
    rm -rf -- "$work/python" "$work/python-again" "$work/zip" "$work/refused" "$work/bad"
    mkdir -p -- "$work/bad"
    export PYTHON="$python"
    archivers=(python)
    if command -v zip >/dev/null 2>&1; then
        archivers+=(zip)
    else
        echo "note: zip is not installed; packing with python3 only"
    fi

    # Packs with ARCHIVER into DIR the --lib arguments that follow; the
    # archive's path is left in $packed.
    pack_into() {
        local archiver="$1" dir="$2" stdout_file="$work/bad/stdout"
        shift 2
        packed=""
        if TONEPROBE_AAR_ARCHIVER="$archiver" bash "$pack" "$@" --header "$header" \
            --license "$license" --version "$version" --ndk "$ndk" --out "$dir" >"$stdout_file"; then
            packed=$(cat "$stdout_file")
            if [[ "$packed" == "$dir/toneprobe-$version.aar" && -f "$packed" ]]; then
                ok "pack_aar.sh ($archiver) wrote $packed"
            else
                fail "pack_aar.sh ($archiver) printed '$packed', not an archive at $dir/toneprobe-$version.aar"
                packed=""
            fi
        else
            fail "pack_aar.sh ($archiver) failed on $*"
        fi
    }

    for archiver in "${archivers[@]}"; do
        pack_into "$archiver" "$work/$archiver" "${lib_args[@]}"
        if [[ -n "$packed" ]]; then
            echo "checking $packed"
            run_check_archive "$packed"
        fi
    done

    # Once more with the --lib arguments in reverse order, and the armeabi-v7a
    # library as a bare path: the same bytes.
    again_args=()
    for ((i = ${#given_abis[@]} - 1; i >= 0; i--)); do
        abi=${given_abis[i]} path=${libs[${given_abis[i]}]}
        if [[ "$abi" == armeabi-v7a ]]; then
            [[ "$path" != *=* || "${path%%=*}" == */* ]] || path="./$path"
            again_args+=(--lib "$path")
        else
            again_args+=(--lib "$abi=$path")
        fi
    done
    pack_into python "$work/python-again" "${again_args[@]}"
    if [[ -n "$packed" ]]; then
        if cmp -s "$work/python/toneprobe-$version.aar" "$packed"; then
            ok "packing again (${again_args[*]}) gives the same bytes"
        else
            fail "packing the same inputs twice gave different archives"
        fi
    fi

    # A copy of SOURCE named NAME with bytes of its ELF header changed, given
    # as OFFSET VALUE pairs; prints the copy's path.
    patched() {
        local source="$1" name="$2"
        shift 2
        cp -- "$source" "$work/bad/$name"
        while (($# >= 2)); do
            printf '%b' "\\0$(printf '%03o' "$2")" |
                dd of="$work/bad/$name" bs=1 seek="$1" conv=notrunc status=none
            shift 2
        done
        echo "$work/bad/$name"
    }
    : >"$work/bad/empty.so"

    # Each of these must make pack_aar.sh exit 2 with one line on stderr that
    # matches PATTERN (so it is refused for the right reason), and write no
    # archive.
    refuse() {
        local what="$1" pattern="$2"
        shift 2
        local rc=0 lines
        rm -rf -- "$work/refused"
        bash "$pack" "$@" --out "$work/refused" >/dev/null 2>"$work/bad/stderr" || rc=$?
        lines=$(wc -l <"$work/bad/stderr")
        if ((rc == 2 && lines == 1)) && grep -q -- "$pattern" "$work/bad/stderr" &&
            ! compgen -G "$work/refused/*.aar" >/dev/null; then
            ok "refuses $what: $(cat "$work/bad/stderr")"
        else
            fail "$what: pack_aar.sh exited $rc with $lines lines on stderr" \
                "(want 2 and 1 line matching '$pattern', no archive): $(head -n 3 "$work/bad/stderr")"
        fi
    }
    common=(--header "$header" --license "$license" --version "$version" --ndk "$ndk")

    # Broken libraries, for each ABI given.
    for abi in "${given_abis[@]}"; do
        lib=${libs[$abi]}
        # The ELF class and machine of the other Arm ABI.
        if [[ "$abi" == armeabi-v7a ]]; then other=arm64-v8a; else other=armeabi-v7a; fi
        other_class=${ABI_ELF_CLASS[$other]} other_machine=${ABI_ELF_MACHINE[$other]}
        not_for="is not an ELF shared object for $abi"
        head -c 19 -- "$lib" >"$work/bad/$abi-truncated.so"
        refuse "$abi: a missing library" "not found" \
            --lib "$abi=$work/bad/no-such-lib.so" "${common[@]}"
        refuse "$abi: an empty file" "is not an ELF file" --lib "$abi=$work/bad/empty.so" \
            "${common[@]}"
        refuse "$abi: a file that is not ELF" "is not an ELF file" --lib "$abi=$header" \
            "${common[@]}"
        refuse "$abi: a truncated ELF header" "is not an ELF file" \
            --lib "$abi=$work/bad/$abi-truncated.so" "${common[@]}"
        refuse "$abi: ELF class $other_class" "$not_for" \
            --lib "$abi=$(patched "$lib" "$abi-class.so" 4 "$other_class")" "${common[@]}"
        refuse "$abi: a big-endian ELF" "$not_for" \
            --lib "$abi=$(patched "$lib" "$abi-bigendian.so" 5 2)" "${common[@]}"
        refuse "$abi: an executable (ET_EXEC)" "$not_for" \
            --lib "$abi=$(patched "$lib" "$abi-exec.so" 16 2)" "${common[@]}"
        refuse "$abi: an x86-64 machine" "$not_for" \
            --lib "$abi=$(patched "$lib" "$abi-x86_64.so" 18 62)" "${common[@]}"
        refuse "$abi: machine $other_machine" "$not_for" \
            --lib "$abi=$(patched "$lib" "$abi-machine.so" 18 "$other_machine")" "${common[@]}"
    done

    # A library of the other Arm ABI: the real one when given, otherwise a
    # copy of a given library with that ABI's ELF class and machine.
    first=${libs[${given_abis[0]}]}
    if [[ -n "${libs[arm64-v8a]+set}" ]]; then
        a64=${libs[arm64-v8a]}
    else
        a64=$(patched "$first" as-aarch64.so 4 "${ABI_ELF_CLASS[arm64-v8a]}" \
            18 "${ABI_ELF_MACHINE[arm64-v8a]}")
    fi
    if [[ -n "${libs[armeabi-v7a]+set}" ]]; then
        a32=${libs[armeabi-v7a]}
    else
        a32=$(patched "$first" as-arm32.so 4 "${ABI_ELF_CLASS[armeabi-v7a]}" \
            18 "${ABI_ELF_MACHINE[armeabi-v7a]}")
    fi
    refuse "an AArch64 library ($a64) passed as armeabi-v7a" \
        "is not an ELF shared object for armeabi-v7a" --lib "armeabi-v7a=$a64" "${common[@]}"
    refuse "an AArch64 library ($a64) as a bare path (armeabi-v7a)" \
        "is not an ELF shared object for armeabi-v7a" --lib "$a64" "${common[@]}"
    refuse "a 32-bit library ($a32) passed as arm64-v8a" \
        "is not an ELF shared object for arm64-v8a" --lib "arm64-v8a=$a32" "${common[@]}"
    refuse "the two libraries swapped" "is not an ELF shared object for" \
        --lib "armeabi-v7a=$a64" --lib "arm64-v8a=$a32" "${common[@]}"

    refuse "an unknown ABI name (x86_64)" "unknown ABI 'x86_64'" \
        --lib "x86_64=$first" "${common[@]}"
    refuse "an unknown ABI name (arm64)" "unknown ABI 'arm64'" \
        --lib "arm64=$first" "${common[@]}"
    abi=${given_abis[0]}
    refuse "the same ABI twice" "$abi is given twice" \
        --lib "$abi=$first" --lib "$abi=$first" "${common[@]}"
    if [[ -n "${libs[armeabi-v7a]+set}" ]]; then
        refuse "a bare path and armeabi-v7a=PATH together" "armeabi-v7a is given twice" \
            --lib "$a32" --lib "armeabi-v7a=$a32" "${common[@]}"
    fi
    refuse "no --lib" "no --lib given" "${common[@]}"

    refuse "a version the header does not have" "does not match the header" \
        "${lib_args[@]}" --header "$header" --license "$license" --version 0.0.1 --ndk "$ndk"
    refuse "a version that is not X.Y.Z" "is not X.Y.Z" \
        "${lib_args[@]}" --header "$header" --license "$license" --version "$version-rc1" --ndk "$ndk"
    refuse "an NDK major that is not a number" "is not a positive number" \
        "${lib_args[@]}" --header "$header" --license "$license" --version "$version" --ndk r23
    refuse "a missing header" "header not found" \
        "${lib_args[@]}" --header "$work/bad/no-such.h" --license "$license" --version "$version" \
        --ndk "$ndk"
    refuse "a missing licence file" "licence file not found" \
        "${lib_args[@]}" --header "$header" --license "$work/bad/no-such-licence" --version "$version" \
        --ndk "$ndk"
fi

if ((failures == 0)); then
    echo "aar check passed"
else
    echo "aar check failed: $failures problems"
    exit 1
fi
