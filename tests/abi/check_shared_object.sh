#!/usr/bin/env bash
# Inspects a built libtoneprobe.so and fails if its binary interface or its
# machine code breaks one of the rules the library has to keep.
#
#   check_shared_object.sh --lib PATH --readelf READELF --objdump OBJDUMP \
#                          --arch x86_64|arm|aarch64 [--allow-needed NAME]...
#
# READELF and OBJDUMP must understand the library's architecture: for an Arm
# cross build pass that toolchain's objdump (arm-linux-gnueabi-objdump,
# aarch64-linux-gnu-objdump).
# --allow-needed may be repeated (or given a comma-separated list) to permit
# further NEEDED entries, e.g. libdl.so for an Android build.
#
# Prints one line per check ("ok: NAME" or "FAIL: NAME: what was found"), then
# "abi check passed: LIB" and exits 0, or "abi check failed: N problems" and
# exits 1. Bad usage or a missing tool exits 2.
# The checks are called through run_check, which shellcheck cannot follow.
# shellcheck disable=SC2317
set -euo pipefail
export LC_ALL=C

usage() {
    echo "usage: check_shared_object.sh --lib PATH --readelf READELF --objdump OBJDUMP" \
        "--arch x86_64|arm|aarch64 [--allow-needed NAME]..." >&2
    exit 2
}

lib="" readelf="" objdump="" arch=""
extra_needed=()
while (($#)); do
    case "$1" in
        --lib) lib="${2:-}"; shift 2 || usage ;;
        --readelf) readelf="${2:-}"; shift 2 || usage ;;
        --objdump) objdump="${2:-}"; shift 2 || usage ;;
        --arch) arch="${2:-}"; shift 2 || usage ;;
        --allow-needed)
            IFS=',' read -r -a names <<<"${2:-}"
            extra_needed+=("${names[@]}")
            shift 2 || usage ;;
        -h|--help) usage ;;
        *) echo "check_shared_object.sh: unknown argument: $1" >&2; usage ;;
    esac
done
[[ -n "$lib" && -n "$readelf" && -n "$objdump" && -n "$arch" ]] || usage
[[ "$arch" == x86_64 || "$arch" == arm || "$arch" == aarch64 ]] ||
    { echo "--arch must be x86_64, arm or aarch64, not '$arch'" >&2; exit 2; }
[[ -f "$lib" ]] || { echo "no such library: $lib" >&2; exit 2; }
for tool in "$readelf" "$objdump"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "tool not found: $tool" >&2; exit 2; }
done

problems=0
check_failed=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Records one violation of the check named $1; the rest is the message.
fail() {
    local check="$1"; shift
    echo "FAIL: $check: $*"
    problems=$((problems + 1))
    check_failed=1
}

# Runs check function $2 and prints "ok: $1" if it recorded no violation.
run_check() {
    check_failed=0
    "$2"
    if ((check_failed == 0)); then
        echo "ok: $1"
    fi
}

# readelf prints sizes of 100000 and more in hex ("0x186a0").
to_decimal() {
    if [[ "$1" == 0x* ]]; then echo $((16#${1#0x})); else echo "$1"; fi
}

join_by_comma() {
    local out="$1"
    shift
    for item in "$@"; do out+=", $item"; done
    echo "$out"
}

# ---------------------------------------------------------------------------
# Tables read once from the library.

header="$("$readelf" -h -W "$lib")"
dynamic="$("$readelf" -d -W "$lib")"
program_headers="$("$readelf" -l -W "$lib")"

# Section headers as "INDEX NAME TYPE FLAGS" (FLAGS is "-" when empty).
sections="$("$readelf" -S -W "$lib" | awk '
    /^ *\[ *[0-9]+\]/ {
        line = $0
        sub(/^ *\[ */, "", line)
        idx = line; sub(/\].*/, "", idx)
        sub(/^[0-9]+\] */, "", line)
        n = split(line, f, /[ \t]+/)
        # name type addr off size es [flags] lk inf al
        if (n == 10) flags = f[7]; else if (n == 9) flags = "-"; else next
        print idx, f[1], f[2], flags
    }')"

# Every symbol as "TABLE NAME TYPE BIND SIZE NDX" with TABLE dynsym or symtab
# and NAME stripped of any version suffix ("-" for an empty name).
symbols="$("$readelf" --syms -W "$lib" | awk '
    /^Symbol table / { table = ($3 ~ /\.dynsym/) ? "dynsym" : ($3 ~ /\.symtab/) ? "symtab" : "other"; next }
    /^ *[0-9]+: / && NF >= 7 {
        name = (NF >= 8) ? $8 : "-"
        sub(/@.*/, "", name)
        if (name == "") name = "-"
        print table, name, $4, $5, $3, $7
    }')"

# Prints "NAME TYPE FLAGS" of the section with index $1, nothing if none.
section_of() {
    awk -v i="$1" '$1 == i { print $2, $3, $4 }' <<<"$sections"
}

# ---------------------------------------------------------------------------
# Checks

# The rules below assume the library is a shared object of the architecture
# the build targets; inspecting the wrong file would make them meaningless.
check_elf() {
    local type machine
    type="$(awk -F: '/^ *Type:/ { sub(/^ +/, "", $2); print $2 }' <<<"$header")"
    machine="$(awk -F: '/^ *Machine:/ { sub(/^ +/, "", $2); print $2 }' <<<"$header")"
    [[ "$type" == DYN* ]] || fail elf "ELF type is '$type', expected a shared object (DYN)"
    case "$arch" in
        x86_64) [[ "$machine" == *X86-64* ]] || fail elf "machine is '$machine', expected X86-64 for --arch x86_64" ;;
        arm) [[ "$machine" == ARM ]] || fail elf "machine is '$machine', expected ARM for --arch arm" ;;
        aarch64) [[ "$machine" == AArch64 ]] || fail elf "machine is '$machine', expected AArch64 for --arch aarch64" ;;
    esac
}

# The app binds to the library by these names only. Anything else exported
# becomes part of the interface by accident and can clash with symbols of the
# app or of other libraries loaded into the same process. The two twiddle
# tables are read and written by callers, so they must be real writable data
# of the documented size, not zero-filled .bss.
readonly EXPECTED_FUNCS=(ApplyFFT ApplyFFT256 FreqCheck MagnitudeCheck DIF_FFT comp_divs)
readonly EXPECTED_OBJECTS=(Wn_r_256 Wn_i_256)
readonly TWIDDLE_SIZE=256

check_exports() {
    local exported expected extra=() missing=() name
    # Defined, non-local dynamic symbols; local entries cannot be bound to.
    exported="$(awk '$1 == "dynsym" && $6 != "UND" && $3 != "SECTION" && $3 != "FILE" && $4 != "LOCAL" && $2 != "-" { print $2 }' <<<"$symbols" | sort -u)"
    expected="$(printf '%s\n' "${EXPECTED_FUNCS[@]}" "${EXPECTED_OBJECTS[@]}" | sort -u)"

    mapfile -t extra < <(comm -23 <(echo "$exported") <(echo "$expected") | sed '/^$/d')
    mapfile -t missing < <(comm -13 <(echo "$exported") <(echo "$expected") | sed '/^$/d')
    ((${#extra[@]} == 0)) || fail exports "unexpected exported symbols: $(join_by_comma "${extra[@]}")"
    ((${#missing[@]} == 0)) || fail exports "missing exported symbols: $(join_by_comma "${missing[@]}")"

    local type size ndx sec sec_name sec_type sec_flags
    for name in "${EXPECTED_FUNCS[@]}"; do
        type="$(awk -v n="$name" '$1 == "dynsym" && $2 == n && $6 != "UND" { print $3; exit }' <<<"$symbols")"
        [[ -z "$type" || "$type" == FUNC ]] || fail exports "$name is exported as $type, expected FUNC"
    done
    for name in "${EXPECTED_OBJECTS[@]}"; do
        read -r type size ndx < <(awk -v n="$name" '$1 == "dynsym" && $2 == n && $6 != "UND" { print $3, $5, $6; exit }' <<<"$symbols") || continue
        [[ "$type" == OBJECT ]] || fail exports "$name is exported as $type, expected OBJECT"
        size="$(to_decimal "$size")"
        ((size == TWIDDLE_SIZE)) || fail exports "$name is $size bytes, expected $TWIDDLE_SIZE"
        sec="$(section_of "$ndx")"
        if [[ -z "$sec" ]]; then
            fail exports "$name is in section index $ndx, which is not a real section"
            continue
        fi
        read -r sec_name sec_type sec_flags <<<"$sec"
        [[ "$sec_type" == PROGBITS && "$sec_flags" == *W* ]] ||
            fail exports "$name is in $sec_name ($sec_type, flags $sec_flags), expected a writable PROGBITS section such as .data"
    done
}

# The library's large tables are internal. The window is constant data and
# belongs in a read-only section so it is shared between processes and cannot
# be overwritten; .data.rel.ro does not qualify because it stays writable
# until RELRO is applied. The work buffer is zero at load and should cost
# nothing in the file, so it belongs in .bss.
check_internal_tables() {
    # awk reads all its input and answers by exit status: "awk | grep -q"
    # under pipefail fails at random when grep quits first and awk gets SIGPIPE.
    if ! awk '$1 == "symtab" { found = 1 } END { exit !found }' <<<"$symbols"; then
        fail internal-tables "no .symtab in the library (stripped?); cannot locate HannWindow4096 and FFTWorkBuffer"
        return
    fi
    check_internal_table HannWindow4096 16384 readonly
    check_internal_table FFTWorkBuffer 32768 bss
}

# $1 name, $2 size in bytes, $3 "readonly" or "bss".
check_internal_table() {
    local name="$1" want_size="$2" placement="$3" matches count type size ndx sec sec_name sec_type sec_flags
    if awk -v n="$name" '$1 == "dynsym" && $2 == n { found = 1 } END { exit !found }' <<<"$symbols"; then
        fail internal-tables "$name appears in .dynsym; it must not be exported or imported"
    fi
    matches="$(awk -v n="$name" '$1 == "symtab" && $2 == n && $6 != "UND" { print $3, $5, $6 }' <<<"$symbols")"
    count="$(grep -c . <<<"$matches" || true)"
    if ((count == 0)); then
        fail internal-tables "$name is not defined in the library"
        return
    elif ((count > 1)); then
        fail internal-tables "$name is defined $count times in .symtab, expected once"
        return
    fi
    read -r type size ndx <<<"$matches"
    size="$(to_decimal "$size")"
    [[ "$type" == OBJECT ]] || fail internal-tables "$name is $type, expected OBJECT"
    ((size == want_size)) || fail internal-tables "$name is $size bytes, expected $want_size"
    sec="$(section_of "$ndx")"
    if [[ -z "$sec" ]]; then
        fail internal-tables "$name is in section index $ndx, which is not a real section"
        return
    fi
    read -r sec_name sec_type sec_flags <<<"$sec"
    case "$placement" in
        readonly)
            [[ "$sec_type" != NOBITS && "$sec_flags" == *A* && "$sec_flags" != *W* ]] ||
                fail internal-tables "$name is in $sec_name ($sec_type, flags $sec_flags), expected a read-only section such as .rodata" ;;
        bss)
            [[ "$sec_type" == NOBITS ]] ||
                fail internal-tables "$name is in $sec_name ($sec_type, flags $sec_flags), expected a NOBITS section such as .bss" ;;
    esac
}

# The library must load on a bare system (and inside an Android app) with
# nothing but the C and math libraries; a C++ runtime or any other dependency
# would have to be shipped and loaded alongside it. The app loads it by the
# name libtoneprobe.so, so that must be its SONAME.
check_dependencies() {
    local needed=() soname name allowed extra
    mapfile -t needed < <(sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' <<<"$dynamic")
    for name in "${needed[@]}"; do
        allowed=0
        [[ "$name" =~ ^lib[cm]\.so(\.[0-9]+)*$ ]] && allowed=1
        for extra in "${extra_needed[@]}"; do
            [[ -n "$extra" && "$name" == "$extra" ]] && allowed=1
        done
        ((allowed)) || fail dependencies "NEEDED lists $name; only libc and libm are allowed${extra_needed[*]:+ (plus ${extra_needed[*]})}"
    done
    soname="$(sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p' <<<"$dynamic")"
    if [[ -z "$soname" ]]; then
        fail dependencies "no SONAME; expected libtoneprobe.so"
    elif [[ "$soname" != libtoneprobe.so ]]; then
        fail dependencies "SONAME is $soname, expected libtoneprobe.so"
    fi
}

# Android's loader refuses libraries with text relocations, and the app needs
# RELRO and immediate binding so the GOT and other relocated data are
# read-only once the library is loaded. An executable stack would turn off a
# basic exploit mitigation for the whole process.
check_hardening() {
    local flags flags1 stack_flags
    if grep -q '(TEXTREL)' <<<"$dynamic"; then
        fail hardening "dynamic section has a TEXTREL entry (text relocations)"
    fi
    flags="$(awk '/\(FLAGS\)/ { $1 = ""; $2 = ""; print }' <<<"$dynamic")"
    flags1="$(awk '/\(FLAGS_1\)/ { $1 = ""; $2 = ""; print }' <<<"$dynamic")"
    if [[ " $flags " == *" TEXTREL "* ]]; then
        fail hardening "DT_FLAGS has TEXTREL (text relocations)"
    fi
    if ! grep -q '^ *GNU_RELRO ' <<<"$program_headers"; then
        fail hardening "no GNU_RELRO program header (link with -z relro)"
    fi
    if [[ " $flags " != *" BIND_NOW "* && " $flags1 " != *" NOW "* ]]; then
        fail hardening "neither FLAGS BIND_NOW nor FLAGS_1 NOW is set (link with -z now)"
    fi
    # Columns: type offset vaddr paddr filesz memsz flags align; the flags
    # may contain spaces ("R E"), so take everything between memsz and align.
    stack_flags="$(awk '$1 == "GNU_STACK" { f = ""; for (i = 7; i < NF; i++) f = f $i; print f }' <<<"$program_headers")"
    if [[ -z "$stack_flags" ]]; then
        fail hardening "no GNU_STACK program header; the stack would default to executable"
    elif [[ "$stack_flags" != RW ]]; then
        fail hardening "GNU_STACK flags are $stack_flags, expected RW (link with -z noexecstack)"
    fi
}

# Android devices with 16 KiB pages load a 64-bit library only if every LOAD
# segment is aligned to at least 16 KiB; with 4 KiB alignment the loader
# refuses it. (A larger power of two, such as GNU ld's 64 KiB, is fine.)
readonly MIN_LOAD_ALIGN=16384

check_load_alignment() {
    local aligns=() align bad=()
    # The alignment is the last column; the flags before it may hold spaces.
    mapfile -t aligns < <(awk '$1 == "LOAD" { print $NF }' <<<"$program_headers")
    if ((${#aligns[@]} == 0)); then
        fail load-alignment "no LOAD program headers found"
        return
    fi
    for align in "${aligns[@]}"; do
        if [[ ! "$align" =~ ^(0x[0-9a-fA-F]+|[0-9]+)$ ]]; then
            bad+=("$align")
        elif (($(to_decimal "$align") < MIN_LOAD_ALIGN)); then
            bad+=("$align")
        fi
    done
    if ((${#bad[@]} > 0)); then
        fail load-alignment "LOAD segment alignments are $(join_by_comma "${aligns[@]}");" \
            "each must be at least 0x4000 (16 KiB pages; link with -z max-page-size=16384)"
    fi
}

# Loading the library must run none of its own code: no C++ static
# initialisers, and no flush-to-zero start-up object (which some compilers
# link in when fast-math flags reach the link line) changing the float
# environment of the whole process and the library's results with it.
check_startup_code() {
    local name
    for name in $(awk '$1 == "symtab" { print $2 }' <<<"$symbols" | sort -u); do
        case "$name" in
            set_fast_math | __set_fast_math | _GLOBAL__sub_I_*)
                fail startup "start-up code $name is linked into the library" ;;
        esac
    done
}

# Disassembly of all executable sections as "FUNCTION ADDRESS MNEMONIC
# OPERANDS" lines, read from objdump's output in $1.
parse_disassembly() {
    awk '
        /^[0-9a-f]+ <.*>:$/ { fn = $2; gsub(/[<>:]/, "", fn); next }
        /^ *[0-9a-f]+:\t/ {
            addr = $1; sub(/:$/, "", addr)
            insn = $0; sub(/^ *[0-9a-f]+:\t/, "", insn)
            gsub(/\t/, " ", insn)
            sub(/ *[;@<#].*$/, "", insn)   # drop comments and symbolic targets
            if (insn == "" || insn ~ /^\./) next   # .word etc: data, not code
            print fn, addr, insn
        }' "$1"
}

# Results must be bit-exact across builds and platforms. A fused
# multiply-add rounds once where the C++ source rounds twice, so no FMA may be
# contracted into the library's code. On 32-bit Arm, NEON float arithmetic
# always flushes subnormals to zero and ignores the rounding mode, so
# single-precision arithmetic stays on the VFP unit (s registers) except in
# the NEON kernels that only a guard calls (src/arch/arm/fpscr_guard_neon32.hpp):
# the functions NEON_FLOAT_FUNCTIONS names (mangled: the namespaces
# toneprobe::transform::neon32 and toneprobe::analysis::neon32, the guarded
# transform fft_stages_neon32 with its unguarded stages, and the NEON powers
# and frame kernels compute_powers_neon32, frame_powers_neon32 and
# frame_spectrum_neon32 of toneprobe::analysis).
# On AArch64, Advanced SIMD keeps subnormals and honours the rounding mode
# like scalar code (Linux starts processes with FPCR.FZ clear), so vector code
# is fine there; but fmla/fmls, vector or by element, are fused like fmadd.
readonly NEON_FLOAT_FUNCTIONS='^_ZN9toneprobe(9transform6neon32|8analysis6neon32|9transform(17fft_stages_neon32|27fft_stages_neon32_unguarded)E|8analysis(21compute_powers_neon32|19frame_powers_neon32|21frame_spectrum_neon32)E)'

check_float_code() {
    local listing offending count
    if ! "$objdump" -d -w --no-show-raw-insn "$lib" >"$tmp/out" 2>"$tmp/err" || [[ -s "$tmp/err" ]]; then
        fail float-code "$objdump could not disassemble $lib: $(head -n 3 "$tmp/err" | tr '\n' ' ')"
        return
    fi
    listing="$(parse_disassembly "$tmp/out")"
    if [[ -z "$listing" ]]; then
        fail float-code "$objdump produced no instructions for $lib (wrong objdump for this architecture?)"
        return
    fi
    case "$arch" in
        x86_64)
            # FMA3 and AVX-512 forms (vfmadd231ps zmm, vfmaddsub..., vfmsubadd...),
            # the AVX-512 FP16 complex ones and the 4-iteration AVX512_4FMAPS ones.
            offending="$(awk '$3 ~ /^v(fmadd|fmsub|fnmadd|fnmsub|fcmadd|4fmadd|4fnmadd)/' <<<"$listing")" ;;
        aarch64)
            # Scalar fmadd/fmsub/fnmadd/fnmsub; Advanced SIMD fmla/fmls in
            # vector, scalar-by-element and vector-by-element forms and the
            # widening fmlal/fmlsl; the complex fcmla; the SVE forms in case a build
            # enables it.
            offending="$(awk '$3 ~ /^(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls|fmlal2?|fmlsl2?|fcmla|fmad|fmsb|fnmad|fnmsb|fnmla|fnmls|bfmlal[bt]?)$/' <<<"$listing")" ;;
        arm)
            offending="$(awk -v allowed="$NEON_FLOAT_FUNCTIONS" '
                function fp_regs(ops,   s, d, q) {
                    s = (ops ~ /(^|[^a-z0-9_])s[0-9]+/)
                    d = (ops ~ /(^|[^a-z0-9_])d[0-9]+/)
                    q = (ops ~ /(^|[^a-z0-9_])q[0-9]+/)
                    return (s ? "s" : "") (d ? "d" : "") (q ? "q" : "")
                }
                {
                    m = $3
                    ops = ""; for (i = 4; i <= NF; i++) ops = ops " " $i
                    # Any fused multiply-add, VFP or NEON.
                    if (m ~ /^v(fma|fms|fnma|fnms)/) { print; next }
                    # Data moves and loads/stores may carry .f32 but do no arithmetic.
                    if (m ~ /^v(mov|ldr|str|ld[1-4]|st[1-4]|ldm|stm|push|pop|dup|ext|trn|zip|uzp|swp|rev|tbl|tbx|mrs|msr)/) next
                    # NEON single precision: .f32 on d/q registers only. A VFP
                    # instruction always has an s register in it, including
                    # vcvt.f64.f32 d0, s0 and its reverse.
                    if (m ~ /\.f32/ && $1 !~ allowed) {
                        r = fp_regs(ops)
                        if (r ~ /[dq]/ && r !~ /s/) print
                    }
                }' <<<"$listing")" ;;
    esac
    if [[ -n "$offending" ]]; then
        count="$(grep -c . <<<"$offending")"
        local what="fused multiply-add"
        [[ "$arch" == arm ]] && what="fused multiply-add or unguarded NEON single-precision"
        fail float-code "$count $what instruction(s) found:"
        awk '{ printf "    %s at 0x%s: %s", $1, $2, $3; for (i = 4; i <= NF; i++) printf " %s", $i; print "" }' <<<"$offending" |
            sed -n '1,10p'
        ((count <= 10)) || echo "    ... and $((count - 10)) more"
    fi
}

run_check elf check_elf
run_check exports check_exports
run_check internal-tables check_internal_tables
run_check dependencies check_dependencies
run_check hardening check_hardening
run_check startup check_startup_code
run_check float-code check_float_code
if [[ "$arch" == aarch64 ]]; then
    run_check load-alignment check_load_alignment
fi

if ((problems == 0)); then
    echo "abi check passed: $lib"
    exit 0
fi
echo "abi check failed: $problems problems"
exit 1
