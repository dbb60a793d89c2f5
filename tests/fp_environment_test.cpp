// The library runs on its callers' threads, so it must leave their
// floating-point environment as it found it: the rounding mode, the
// exception masks (trap enables) and flush-to-zero / denormals-are-zero or
// default-NaN settings.  Each test reads the control register before and
// after every entry and compares:
//   x86-64   MXCSR (_mm_getcsr) and the x87 control word (fnstcw);
//   AArch64  FPCR (mrs);
//   32-bit Arm FPSCR (vmrs).
// The sticky exception status flags (MXCSR bits 0-5; FPSR on AArch64, which
// is a separate register; FPSCR's cumulative flags, the saturation flag and
// the NZCV compare flags on 32-bit Arm) are left out of the comparison: any
// float arithmetic may raise inexact, overflow or invalid, and the library
// legitimately does.
//
// The library's results are defined in the default environment; a caller
// that runs it in another one gets results computed in that environment,
// and this test does not look at them, only at the environment afterwards.
#include <cfenv>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

namespace toneprobe::test {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kMxcsrStatusFlags = 0x3fu;  // IE DE ZE OE UE PE
constexpr std::uint32_t kMxcsrDaz = 1u << 6;
constexpr std::uint32_t kMxcsrFtz = 1u << 15;

std::uint16_t x87_control_word() {
    std::uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

// The caller-visible controls: MXCSR without its status flags, and the x87
// control word, which fesetround also sets.
std::uint64_t read_controls() {
    return (_mm_getcsr() & ~kMxcsrStatusFlags) | (std::uint64_t{x87_control_word()} << 32);
}

struct SavedControls {
    std::uint32_t mxcsr;
    std::uint16_t x87;
};
SavedControls save_controls() { return {_mm_getcsr(), x87_control_word()}; }
void restore_controls(const SavedControls& saved) {
    _mm_setcsr(saved.mxcsr);
    __asm__ volatile("fldcw %0" : : "m"(saved.x87));
}

// Flush-to-zero and denormals-are-zero, as a caller's -ffast-math start-up
// code or an audio framework would set them.
void set_flush_to_zero() { _mm_setcsr(_mm_getcsr() | kMxcsrFtz | kMxcsrDaz); }
constexpr const char* kFlushToZeroName = "FTZ+DAZ";

#elif defined(__aarch64__)
constexpr std::uint64_t kFpcrFz = 1u << 24;
constexpr std::uint64_t kFpcrDn = 1u << 25;

std::uint64_t read_fpcr() {
    std::uint64_t value = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(value));
    return value;
}
void write_fpcr(std::uint64_t value) { __asm__ volatile("msr fpcr, %0" : : "r"(value)); }

// FPCR holds only controls; the status flags live in FPSR.
std::uint64_t read_controls() { return read_fpcr(); }
using SavedControls = std::uint64_t;
SavedControls save_controls() { return read_fpcr(); }
void restore_controls(SavedControls saved) { write_fpcr(saved); }
void set_flush_to_zero() { write_fpcr(read_fpcr() | kFpcrFz | kFpcrDn); }
constexpr const char* kFlushToZeroName = "FZ+DN";

#elif defined(__arm__)
// NZCV (31-28), QC (27), IDC (7) and IXC UFC OFC DZC IOC (4-0) are status.
constexpr std::uint32_t kFpscrStatus = 0xf8000000u | 0x9fu;
constexpr std::uint32_t kFpscrFz = 1u << 24;
constexpr std::uint32_t kFpscrDn = 1u << 25;

std::uint32_t read_fpscr() {
    std::uint32_t value = 0;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(value));
    return value;
}
void write_fpscr(std::uint32_t value) { __asm__ volatile("vmsr fpscr, %0" : : "r"(value)); }

std::uint64_t read_controls() { return read_fpscr() & ~kFpscrStatus; }
using SavedControls = std::uint32_t;
SavedControls save_controls() { return read_fpscr(); }
void restore_controls(SavedControls saved) { write_fpscr(saved); }
void set_flush_to_zero() { write_fpscr(read_fpscr() | kFpscrFz | kFpscrDn); }
constexpr const char* kFlushToZeroName = "FZ+DN";

#else
#error "fp_environment_test: no control register reader for this architecture"
#endif

// Joins two pieces of a message (through a stream: GCC 12 warns, wrongly,
// about std::string's operator+ on 32-bit Arm).
template <typename A, typename B>
std::string join(const A& a, const B& b) {
    std::ostringstream text;
    text << a << b;
    return text.str();
}

struct Entry {
    std::string name;
    std::function<void()> call;
};

// Every public entry, on inputs that run its arithmetic: the transform at
// every tabulated size and one larger (the run-time recurrence, with libm's
// sincos), the division both dividing and refusing, both analysis entries
// and both verdicts.
class FpEnvironment : public ::testing::Test {
protected:
    std::vector<std::int16_t> tone = sine_frame(1000.0, 10000.0, 48000.0);
    std::vector<std::int16_t> noise = noise_frame(7u, -32768, 32767);
    std::vector<ComplexFloat> data = std::vector<ComplexFloat>(std::size_t{1} << 13);
    std::vector<ComplexFloat> spectrum = std::vector<ComplexFloat>(kFrame);
    std::vector<std::uint32_t> power = std::vector<std::uint32_t>(kBins);
    PeakBins peak{};
    HarmonicFreqs freqs{};
    HarmonicPowers powers{};
    ComplexFloat z{};

    std::vector<Entry> entries() {
        std::vector<Entry> list;
        for (std::uint32_t m = 0; m <= 13; ++m) {
            list.push_back({join("DIF_FFT, log2Size ", m), [this, m] {
                                for (std::size_t i = 0; i < data.size(); ++i) {
                                    // Subnormal, tiny and large values alike.
                                    data[i] = ComplexFloat{static_cast<float>(noise[i % kFrame]) * 1e-41f,
                                                           static_cast<float>(noise[(i + 1) % kFrame])};
                                }
                                DIF_FFT(data.data(), m);
                            }});
        }
        list.push_back({"comp_divs (divides)", [this] {
                            z = ComplexFloat{1.0f, 3.0f};
                            comp_divs(&z, 3.0f, 1e-30f, 0.5f);
                        }});
        list.push_back({"comp_divs (refuses)", [this] {
                            z = ComplexFloat{1.0f, 3.0f};
                            comp_divs(&z, 0.0f, 0.0f, -1.0f);
                        }});
        list.push_back({"ApplyFFT (tone)", [this] {
                            ApplyFFT(48000, tone.data(), 0, spectrum.data(), &peak, power.data());
                        }});
        list.push_back({"ApplyFFT (noise)", [this] {
                            ApplyFFT(48000, noise.data(), 0, spectrum.data(), &peak, power.data());
                        }});
        list.push_back({"ApplyFFT256 (tone)", [this] {
                            ApplyFFT256(48000, tone.data(), 0, &freqs, &powers);
                        }});
        list.push_back({"ApplyFFT256 (saturating rate)", [this] {
                            ApplyFFT256(0xffffffffu, noise.data(), 0, &freqs, &powers);
                        }});
        list.push_back({"FreqCheck", [] { FreqCheck(0xffffffffu, 1000); }});
        list.push_back({"MagnitudeCheck", [] {
                            const HarmonicPowers p{5407065, 1, 3};
                            MagnitudeCheck(1000, 1000000000, &p);
                        }});
        return list;
    }

    // Calls every entry with the environment `set` establishes, checking
    // the controls after each call; restores the previous environment.
    void check_every_entry(const std::string& environment, const std::function<void()>& set) {
        const auto saved = save_controls();
        const std::uint64_t outside = read_controls();
        for (const Entry& entry : entries()) {
            set();
            const std::uint64_t before = read_controls();
            entry.call();
            const std::uint64_t after = read_controls();
            restore_controls(saved);
            EXPECT_EQ(after, before) << entry.name << " changed the controls in the " << environment
                                     << " environment: 0x" << std::hex << before << " became 0x" << after;
        }
        ASSERT_EQ(read_controls(), outside);
    }
};

TEST_F(FpEnvironment, EveryEntryLeavesTheDefaultEnvironmentAsItWas) {
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    check_every_entry("default", [] {});
}

TEST_F(FpEnvironment, EveryEntryLeavesACallersRoundingModeAsItWas) {
    for (const auto& [name, mode] : {std::pair{"toward zero", FE_TOWARDZERO}, std::pair{"upward", FE_UPWARD},
                                     std::pair{"downward", FE_DOWNWARD}}) {
        // The mode takes effect, or the check below would compare the default
        // environment again.
        const std::uint64_t defaults = read_controls();
        ASSERT_EQ(std::fesetround(mode), 0);
        const std::uint64_t set = read_controls();
        ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
        ASSERT_NE(set, defaults) << name;
        const int chosen = mode;
        check_every_entry(join("rounding ", name), [chosen] { std::fesetround(chosen); });
    }
}

TEST_F(FpEnvironment, EveryEntryLeavesACallersFlushToZeroAsItWas) {
    const auto saved = save_controls();
    const std::uint64_t defaults = read_controls();
    set_flush_to_zero();
    const std::uint64_t flushing = read_controls();
    restore_controls(saved);
    ASSERT_NE(flushing, defaults) << kFlushToZeroName << " did not take effect";
    check_every_entry(kFlushToZeroName, [] { set_flush_to_zero(); });
    check_every_entry(join(kFlushToZeroName, " and rounding toward zero"), [] {
        set_flush_to_zero();
        std::fesetround(FE_TOWARDZERO);
    });
    EXPECT_EQ(read_controls(), defaults);
}

}  // namespace
}  // namespace toneprobe::test
