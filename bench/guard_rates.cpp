// How often 32-bit Arm's NEON guard sends work to the VFP unit: runs the
// unguarded NEON kernels on the kinds of input the tests use and counts the
// calls after which IDC or UFC is set (or, for the transform, whose data
// hold a NaN or an infinity).  Run under qemu-arm; not part of the tests.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../tests/support/lcg.hpp"
#include "analysis/frame_kernels.hpp"
#include "arch/arm/fpscr_guard_neon32.hpp"
#include "transform/fft_kernels.hpp"

namespace {

using namespace toneprobe;
constexpr std::uint32_t kFrame = TONEPROBE_FRAME_LENGTH;

bool flushed_after(auto run) {
    const std::uint32_t saved = transform::neon32::read_fpscr();
    transform::neon32::write_fpscr(saved & ~transform::neon32::kCumulativeFlags);
    run();
    const bool flushed = (transform::neon32::read_fpscr() & transform::neon32::kFlushFlags) != 0;
    transform::neon32::write_fpscr(saved);
    return flushed;
}

std::vector<std::vector<std::int16_t>> frames() {
    std::vector<std::vector<std::int16_t>> all;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {  // random frames, full and quiet
        test::Lcg random(seed);
        const int range = seed % 2 == 0 ? 65536 : 64;
        std::vector<std::int16_t> frame(kFrame);
        for (auto& sample : frame) {
            sample = static_cast<std::int16_t>(static_cast<int>((random.next() >> 8) % range) - range / 2);
        }
        all.push_back(frame);
    }
    for (std::uint32_t k = 1; k <= 40; ++k) {  // tones of many frequencies and levels
        std::vector<std::int16_t> frame(kFrame);
        const double amplitude = 32767.0 / static_cast<double>(k);
        for (std::uint32_t n = 0; n < kFrame; ++n) {
            frame[n] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(0.0153 * k * k * n + k)));
        }
        all.push_back(frame);
    }
    for (const std::int16_t level : {0, 1, -1, 1234, -32768, 32767}) {  // silence and constants
        all.push_back(std::vector<std::int16_t>(kFrame, level));
    }
    for (std::uint32_t period = 2; period <= 4096; period *= 2) {  // full-scale squares
        std::vector<std::int16_t> frame(kFrame);
        for (std::uint32_t n = 0; n < kFrame; ++n) {
            frame[n] = n % period < period / 2 ? 32767 : -32768;
        }
        all.push_back(frame);
    }
    return all;
}

}  // namespace

int main() {
    std::vector<ComplexFloat> work(kFrame);
    std::vector<std::uint32_t> power(TONEPROBE_REPORTED_BINS);
    std::uint32_t fired = 0;
    const auto all = frames();
    for (const auto& frame : all) {
        fired += flushed_after([&] { analysis::frame_powers_neon32(frame.data(), work.data(), power.data()); });
        fired += flushed_after([&] { analysis::frame_spectrum_neon32(frame.data(), work.data(), power.data()); });
    }
    std::printf("frame kernels: fired on %u of %zu calls\n", fired, 2 * all.size());

    // DIF_FFT on random floats: every part's exponent field drawn from 0 ... 255.
    test::Lcg random(99);
    std::uint32_t calls = 0, firedCalls = 0, nonFinite = 0;
    std::uint32_t firedByExponent[256] = {};
    for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
        for (std::uint32_t repeat = 0; repeat < 2; ++repeat) {
            // One exponent for every part: which exponents fire.
            for (auto& value : work) {
                for (float* part : {&value.re, &value.im}) {
                    *part = std::bit_cast<float>((random.next() & 0x807fffffu) | (exponent << 23));
                }
            }
            const bool infOrNan = exponent == 255;
            firedByExponent[exponent] += infOrNan || flushed_after([&] { transform::fft_stages_neon32_unguarded(work.data(), 12); });
        }
    }
    for (std::uint32_t call = 0; call < 200; ++call) {  // every exponent mixed in one call
        bool infOrNan = false;
        for (auto& value : work) {
            for (float* part : {&value.re, &value.im}) {
                const std::uint32_t bits = random.next();
                *part = std::bit_cast<float>(bits);
                infOrNan = infOrNan || ((bits >> 23) & 0xffu) == 0xffu;
            }
        }
        ++calls;
        nonFinite += infOrNan;
        firedCalls += infOrNan || flushed_after([&] { transform::fft_stages_neon32_unguarded(work.data(), 12); });
    }
    std::printf("DIF_FFT, every exponent mixed: fired on %u of %u calls (%u with a NaN or an infinity)\n",
                firedCalls, calls, nonFinite);
    std::printf("DIF_FFT, one exponent field per call (2 calls each), fired on:");
    for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
        if (firedByExponent[exponent] != 0) {
            std::printf(" %u", exponent);
        }
    }
    std::printf("\n");
    return 0;
}
