// The command-line tool's audio-file reading, read_audio_file(), on
// arbitrary file contents: WAV, FLAC and whatever else libsndfile takes,
// damaged or not.  Properties:
//   - it either returns samples or throws ToolError, whose one-line message
//     starts with the file's name; no other exception escapes;
//   - what it returns is usable: a sample rate above 0, the channel asked
//     for within the file's channels, at least one sample, a 16-bit input
//     never marked as converted, conversion only when it was allowed, and no
//     more clipped samples than samples;
//   - reading the same bytes again gives the same result (no dependence on
//     uninitialised memory or on the previous file);
//   - the samples analyse: ApplyFFT256 on the first frame (when there is one)
//     runs under ASan without touching anything but its outputs.
//
// Input: one byte (bit 0: allow conversion; bits 1-2: the channel), then
// the file's bytes, written to a temporary file that the reader opens.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audio_input.hpp"
#include "fuzz_input.hpp"
#include "toneprobe.h"
#include "tool_error.hpp"

namespace {

// One temporary file per fuzzing process, rewritten for every input.
const std::string& scratch_path() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                              "/toneprobe_audio_fuzz_XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        FUZZ_CHECK(fd >= 0);
        ::close(fd);
        std::atexit([] { ::unlink(scratch_path().c_str()); });
        return pattern;
    }();
    return path;
}

void write_scratch(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(scratch_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        FUZZ_CHECK(wrote > 0);
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
}

struct Outcome {
    bool ok = false;
    std::string error;
    toneprobe::cli::AudioInput input;
};

Outcome read_once(unsigned channel, bool convert) {
    Outcome outcome;
    try {
        outcome.input = toneprobe::cli::read_audio_file(scratch_path(), channel, convert);
        outcome.ok = true;
    } catch (const toneprobe::cli::ToolError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool convert = (data[0] & 1) != 0;
    const unsigned channel = (data[0] >> 1) & 3u;
    write_scratch(data + 1, size - 1);

    const Outcome first = read_once(channel, convert);
    if (!first.ok) {
        FUZZ_CHECK(first.error.rfind(scratch_path() + ": ", 0) == 0);
        FUZZ_CHECK(first.error.find('\n') == std::string::npos);
    } else {
        const toneprobe::cli::AudioInput& in = first.input;
        FUZZ_CHECK(in.sampleRate > 0);
        FUZZ_CHECK(in.channel == channel && channel < in.channels);
        FUZZ_CHECK(!in.samples.empty());
        FUZZ_CHECK(convert || !in.converted);
        FUZZ_CHECK(!(in.converted && in.encoding == "Signed 16 bit PCM"));
        FUZZ_CHECK(in.clippedSamples <= in.samples.size());
        FUZZ_CHECK(in.converted || in.clippedSamples == 0);
        if (in.samples.size() >= TONEPROBE_FRAME_LENGTH) {
            HarmonicFreqs freqs;
            HarmonicPowers powers;
            FUZZ_CHECK(ApplyFFT256(in.sampleRate, in.samples.data(), 0, &freqs, &powers) == 1);
        }
    }

    const Outcome second = read_once(channel, convert);
    FUZZ_CHECK(second.ok == first.ok);
    FUZZ_CHECK(second.error == first.error);
    if (first.ok) {
        FUZZ_CHECK(second.input.samples == first.input.samples);
        FUZZ_CHECK(second.input.sampleRate == first.input.sampleRate);
        FUZZ_CHECK(second.input.channels == first.input.channels);
        FUZZ_CHECK(second.input.format == first.input.format);
        FUZZ_CHECK(second.input.encoding == first.input.encoding);
        FUZZ_CHECK(second.input.clippedSamples == first.input.clippedSamples);
    }
    return 0;
}
