// Calls one computation a given number of times, for counting the
// instructions it executes under an emulator (scripts/count-instructions.sh):
// the count of two calls less that of one is the cost of one call, without
// start-up, loading and first-call work.
//
//   toneprobe_instruction_count dif_fft|apply_fft256|straightforward_dif_fft|
//                               straightforward_apply_fft256|response_1s CALLS
//
// response_1s analyses the recording of a 1 s sweep at 48 kHz that the
// response's timing benchmark uses (sweep_recording.hpp).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "response.hpp"
#include "straightforward.hpp"
#include "sweep_recording.hpp"
#include "toneprobe.h"

namespace {

constexpr std::size_t kFrame = TONEPROBE_FRAME_LENGTH;

// A 1 kHz tone of amplitude 10000 at 48000 Hz, as the timing benchmark uses.
std::vector<std::int16_t> tone_frame() {
    std::vector<std::int16_t> frame(kFrame);
    for (std::size_t n = 0; n < kFrame; ++n) {
        frame[n] = static_cast<std::int16_t>(std::lround(10000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 48000.0)));
    }
    return frame;
}

std::vector<ComplexFloat> signal() {
    std::vector<ComplexFloat> data(kFrame);
    for (std::size_t n = 0; n < kFrame; ++n) {
        data[n] = ComplexFloat{static_cast<float>(std::sin(0.37 * n)) * 30000.0f,
                               static_cast<float>(std::cos(0.11 * n)) * 30000.0f};
    }
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s COMPUTATION CALLS\n", argv[0]);
        return 2;
    }
    const char* what = argv[1];
    const int calls = std::atoi(argv[2]);
    // The transforms run on their previous output: the instructions executed
    // do not depend on the values.
    std::vector<ComplexFloat> data = signal();
    const std::vector<std::int16_t> frame = tone_frame();
    HarmonicFreqs freqs{};
    HarmonicPowers powers{};
    std::uint32_t checksum = 0;
    if (std::strcmp(what, "response_1s") == 0) {
        const toneprobe::measure::SweepParameters sweep = toneprobe::bench::sweep_of(1.0);
        const std::vector<std::int16_t> recording = toneprobe::bench::recording_of(sweep);
        for (int call = 0; call < calls; ++call) {
            checksum += static_cast<std::uint32_t>(toneprobe::measure::analyse_sweep(sweep, {}, recording).points.size());
        }
        return checksum == 1u ? 3 : 0;
    }
    for (int call = 0; call < calls; ++call) {
        if (std::strcmp(what, "dif_fft") == 0) {
            DIF_FFT(data.data(), TONEPROBE_FRAME_STAGES);
        } else if (std::strcmp(what, "straightforward_dif_fft") == 0) {
            toneprobe::bench::straightforward_fft(data.data(), TONEPROBE_FRAME_STAGES);
        } else if (std::strcmp(what, "apply_fft256") == 0) {
            ApplyFFT256(48000, frame.data(), 0, &freqs, &powers);
        } else if (std::strcmp(what, "straightforward_apply_fft256") == 0) {
            toneprobe::bench::straightforward_apply_fft256(48000, frame.data(), &freqs, &powers);
        } else {
            std::fprintf(stderr, "unknown computation '%s'\n", what);
            return 2;
        }
        checksum += freqs.fundamental + powers.fundamental;
    }
    return checksum == 1u ? 3 : 0;  // keeps the results alive
}
