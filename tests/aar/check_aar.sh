#!/usr/bin/env bash
# Checks the Android Archive that tools/pack_aar.sh writes.
#
#   check_aar.sh --pack PACK_AAR_SH --work DIR --lib LIB --header HEADER \
#                --version X.Y.Z --ndk N [--python PYTHON3]
#     packs LIB and HEADER under DIR with each archiver (python3's zipfile,
#     and zip when installed), checks every archive, checks that packing is
#     repeatable, and that pack_aar.sh refuses bad inputs.
#
#   check_aar.sh --aar FILE --lib LIB --header HEADER --version X.Y.Z --ndk N
#                [--python PYTHON3]
#     checks an existing archive only.
#
# An archive passes when it holds exactly the expected entries, every JSON
# file parses and holds exactly the expected fields and values (types
# included), the manifest is well-formed and asks for API 31, and the packed
# library and header are byte for byte LIB and HEADER.
#
# Prints one line per check ("ok: ..." or "FAIL: ..."), then "aar check
# passed" and exits 0, or "aar check failed: N problems" and exits 1.  Bad
# usage exits 2.
set -euo pipefail
export LC_ALL=C

usage() {
    echo "usage: check_aar.sh (--pack PACK_AAR_SH --work DIR | --aar FILE) --lib LIB" \
        "--header HEADER --version X.Y.Z --ndk N [--python PYTHON3]" >&2
    exit 2
}

pack="" work="" aar="" lib="" header="" version="" ndk="" python=python3
while (($#)); do
    (($# >= 2)) || usage
    case "$1" in
        --pack) pack="$2" ;;
        --work) work="$2" ;;
        --aar) aar="$2" ;;
        --lib) lib="$2" ;;
        --header) header="$2" ;;
        --version) version="$2" ;;
        --ndk) ndk="$2" ;;
        --python) python="$2" ;;
        *) echo "check_aar.sh: unknown argument: $1" >&2; usage ;;
    esac
    shift 2
done
[[ -n "$lib" && -n "$header" && -n "$version" && -n "$ndk" ]] || usage
if [[ -n "$pack" ]]; then
    [[ -n "$work" && -z "$aar" ]] || usage
else
    [[ -n "$aar" && -z "$work" ]] || usage
fi
for f in "$lib" "$header" ${pack:+"$pack"}; do
    [[ -f "$f" ]] || { echo "check_aar.sh: not found: $f" >&2; exit 2; }
done
command -v "$python" >/dev/null 2>&1 || { echo "check_aar.sh: no $python" >&2; exit 2; }

failures=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Checks one archive; prints ok/FAIL lines and returns the number of failures.
check_archive() {
    "$python" - "$1" "$lib" "$header" "$version" "$ndk" <<'EOF'
import json, sys, zipfile
import xml.etree.ElementTree as ET

aar, lib, header, version, ndk = sys.argv[1:6]
ANDROID = "{http://schemas.android.com/apk/res/android}"
MODULE = "prefab/modules/toneprobe/"
LIBDIR = MODULE + "libs/android.armeabi-v7a/"
failures = 0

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
    LIBDIR + "abi.json": {"abi": "armeabi-v7a", "api": 31, "ndk": int(ndk), "stl": "none",
                          "static": False},
}
expected_bytes = {
    MODULE + "include/toneprobe.h": open(header, "rb").read(),
    LIBDIR + "libtoneprobe.so": open(lib, "rb").read(),
    "jni/armeabi-v7a/libtoneprobe.so": open(lib, "rb").read(),
}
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

    bad = z.testzip()
    if bad is None:
        ok("every entry reads back with its CRC")
    else:
        fail(f"entry {bad} is corrupt")

    def read(name):
        try:
            return z.read(name)
        except KeyError:
            fail(f"{name}: not in the archive")
        except zipfile.BadZipFile as e:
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

    for name, want in expected_bytes.items():
        data = read(name)
        if data is None:
            continue
        if data == want:
            ok(f"{name} is identical to {header if name.endswith('.h') else lib}")
        else:
            fail(f"{name} differs from its source ({len(data)} bytes, expected {len(want)})")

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

    # Packs with ARCHIVER into DIR; the archive's path is left in $packed.
    pack_into() {
        local archiver="$1" dir="$2" stdout_file="$work/bad/stdout"
        packed=""
        if TONEPROBE_AAR_ARCHIVER="$archiver" bash "$pack" --lib "$lib" --header "$header" \
            --version "$version" --ndk "$ndk" --out "$dir" >"$stdout_file"; then
            packed=$(cat "$stdout_file")
            if [[ "$packed" == "$dir/toneprobe-$version.aar" && -f "$packed" ]]; then
                ok "pack_aar.sh ($archiver) wrote $packed"
            else
                fail "pack_aar.sh ($archiver) printed '$packed', not an archive at $dir/toneprobe-$version.aar"
                packed=""
            fi
        else
            fail "pack_aar.sh ($archiver) failed on $lib"
        fi
    }

    for archiver in "${archivers[@]}"; do
        pack_into "$archiver" "$work/$archiver"
        if [[ -n "$packed" ]]; then
            echo "checking $packed"
            run_check_archive "$packed"
        fi
    done

    pack_into python "$work/python-again"
    if [[ -n "$packed" ]]; then
        if cmp -s "$work/python/toneprobe-$version.aar" "$packed"; then
            ok "packing again gives the same bytes"
        else
            fail "packing the same inputs twice gave different archives"
        fi
    fi

    # Copies of the library with one header field changed:
    # OFFSET VALUE (a byte offset into the ELF header and its new byte).
    patched() {
        local name="$1" offset="$2" value="$3"
        cp -- "$lib" "$work/bad/$name"
        printf '%b' "\\0$(printf '%03o' "$value")" |
            dd of="$work/bad/$name" bs=1 seek="$offset" conv=notrunc status=none
        echo "$work/bad/$name"
    }
    head -c 19 -- "$lib" >"$work/bad/truncated.so"
    : >"$work/bad/empty.so"

    # Each of these must make pack_aar.sh exit 2 with one line and no archive.
    refuse() {
        local what="$1"
        shift
        local rc=0 lines
        rm -rf -- "$work/refused"
        bash "$pack" "$@" --out "$work/refused" >/dev/null 2>"$work/bad/stderr" || rc=$?
        lines=$(wc -l <"$work/bad/stderr")
        if ((rc == 2 && lines == 1)) && ! compgen -G "$work/refused/*.aar" >/dev/null; then
            ok "refuses $what: $(cat "$work/bad/stderr")"
        else
            fail "$what: pack_aar.sh exited $rc with $lines lines on stderr" \
                "(want 2 and 1 line, no archive)"
        fi
    }
    common=(--header "$header" --version "$version" --ndk "$ndk")
    refuse "a missing library" --lib "$work/bad/no-such-lib.so" "${common[@]}"
    refuse "an empty file" --lib "$work/bad/empty.so" "${common[@]}"
    refuse "a file that is not ELF" --lib "$header" "${common[@]}"
    refuse "a truncated ELF header" --lib "$work/bad/truncated.so" "${common[@]}"
    refuse "a 64-bit ELF class" --lib "$(patched class64.so 4 2)" "${common[@]}"
    refuse "a big-endian ELF" --lib "$(patched bigendian.so 5 2)" "${common[@]}"
    refuse "an executable (ET_EXEC)" --lib "$(patched exec.so 16 2)" "${common[@]}"
    refuse "an x86-64 machine" --lib "$(patched x86_64.so 18 62)" "${common[@]}"
    refuse "an AArch64 machine" --lib "$(patched aarch64.so 18 183)" "${common[@]}"
    refuse "a version the header does not have" --lib "$lib" --header "$header" \
        --version 0.0.1 --ndk "$ndk"
    refuse "a version that is not X.Y.Z" --lib "$lib" --header "$header" \
        --version "$version-rc1" --ndk "$ndk"
    refuse "an NDK major that is not a number" --lib "$lib" --header "$header" \
        --version "$version" --ndk r23
    refuse "a missing header" --lib "$lib" --header "$work/bad/no-such.h" \
        --version "$version" --ndk "$ndk"
fi

if ((failures == 0)); then
    echo "aar check passed"
else
    echo "aar check failed: $failures problems"
    exit 1
fi
