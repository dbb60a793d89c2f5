// The streaming sources, open_source() and read(), on arbitrary input bytes:
// WAV, FLAC and whatever else libsndfile takes, or raw PCM, damaged or not,
// from a regular file or from a pipe.  Properties:
//   - opening and reading either end the stream or throw SourceError, whose
//     one-line message starts with the input's name; a block smaller than a
//     sample frame throws std::invalid_argument; no other exception escapes;
//   - an opened stream is sane: its name, a sample rate of 1 ... 2^31 - 1,
//     1 ... 1024 channels, a format and an encoding named, converted exactly
//     when the encoding is not 16-bit PCM and only when conversion was
//     allowed, raw PCM as given;
//   - each read returns whole frames, at most as many as the block holds,
//     more than 0 until the end and 0 from then on; no more clipped samples
//     than samples, none without conversion; the samples marked as having
//     no value lie in the block, ascending, each read as 0, none without
//     conversion, as many as the source counts; the frames a header declares
//     are all there unless truncation is allowed (then at most those);
//     every note one line that starts with the input's name;
//   - reading the same bytes again gives the same samples, info, notes and
//     error (no dependence on uninitialised memory or on the previous
//     input), in blocks of another size, so that how the stream is cut does
//     not matter either (libsndfile is always asked for blocks of one size:
//     its MPEG decoder gives up on a damaged stream at a point that depends
//     on how many frames each read asks for);
//   - the first frame of channel 0 (when there is one) goes through
//     measure::measure_frame under ASan and UBSan, and no figure is NaN.
//
// Input: an options byte (bit 0: convert; bit 1: allow_truncated; bit 2:
// read from a pipe instead of a file; bit 3: raw PCM, its sample rate chosen
// by bits 4-5 and its channel count by bits 6-7 from the tables below, 0s
// included), a little-endian 16-bit block size in samples (0 reads as 1),
// then the input's bytes, written to a scratch file or into a pipe.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_measurement.hpp"
#include "fuzz_input.hpp"
#include "sample_source.hpp"

namespace {

using toneprobe::fuzz::FuzzInput;
namespace measure = toneprobe::measure;
namespace sources = toneprobe::sources;

// How messages must name the input: not its path, which they never show.
const std::string kName = "fuzz input";

constexpr std::array<std::uint32_t, 4> kRawRates = {48000, 1, 2147483647, 0};
constexpr std::array<unsigned, 4> kRawChannels = {1, 3, 1024, 0};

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

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        FUZZ_CHECK(wrote > 0);
        done += static_cast<std::size_t>(wrote);
    }
}

// Where open_source() reads the bytes from: the scratch file, or a pipe
// that holds them all with its write end closed (a pipe's buffer, 64 KiB,
// holds any input of max_len).
class InputBytes {
public:
    InputBytes(const std::uint8_t* data, std::size_t size, bool pipe) {
        if (!pipe) {
            const int fd = ::open(scratch_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            FUZZ_CHECK(fd >= 0);
            write_all(fd, data, size);
            ::close(fd);
            path_ = scratch_path();
            return;
        }
        int ends[2];
        FUZZ_CHECK(::pipe2(ends, O_CLOEXEC) == 0);
        write_all(ends[1], data, size);
        ::close(ends[1]);
        pipeFd_ = ends[0];
        path_ = "/dev/fd/" + std::to_string(pipeFd_);
    }
    ~InputBytes() {
        if (pipeFd_ >= 0) {
            ::close(pipeFd_);
        }
    }
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int pipeFd_ = -1;
};

struct Outcome {
    std::optional<sources::StreamInfo> info;  // none: open_source threw
    std::vector<std::int16_t> samples;        // every sample read, before an error too
    std::uint64_t clipped = 0;
    std::vector<std::size_t> invalid;  // the samples marked as having no value, as indices in `samples`
    std::vector<std::string> notes;
    std::optional<std::string> error;  // a SourceError's message
};

void check_message(const std::string& message) {
    FUZZ_CHECK(message.rfind(kName + ": ", 0) == 0);
    FUZZ_CHECK(message.find('\n') == std::string::npos);
}

void check_info(const sources::StreamInfo& info, const sources::OpenOptions& options) {
    FUZZ_CHECK(info.name == kName);
    FUZZ_CHECK(info.sample_rate >= 1 && info.sample_rate <= 2147483647u);
    FUZZ_CHECK(info.channels >= 1 && info.channels <= 1024);
    FUZZ_CHECK(!info.format.empty() && !info.encoding.empty());
    FUZZ_CHECK(info.converted == (info.encoding != "16-bit PCM"));
    FUZZ_CHECK(options.convert || !info.converted);
    if (options.raw) {
        FUZZ_CHECK(info.format == "raw PCM" && !info.converted);
        FUZZ_CHECK(info.sample_rate == options.raw->sample_rate && info.channels == options.raw->channels);
        FUZZ_CHECK(!info.declared_frames);
    }
}

// Reads the whole stream into blocks of `blockSamples` samples.
void read_to_end(sources::SampleSource& source, std::size_t blockSamples, Outcome& outcome) {
    const unsigned channels = source.info().channels;
    if (blockSamples < channels) {
        std::vector<std::int16_t> tooSmall(blockSamples);
        bool refused = false;
        try {
            source.read(tooSmall);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        FUZZ_CHECK(refused);
        blockSamples = channels;
    }
    // Exactly the block's size, so that ASan sees a write past it.
    std::vector<std::int16_t> block(blockSamples);
    for (;;) {
        const std::size_t frames = source.read(block);
        FUZZ_CHECK(frames <= blockSamples / channels);
        if (frames == 0) {
            break;
        }
        const std::span<const std::size_t> marks = source.invalid_in_block();
        for (std::size_t i = 0; i < marks.size(); ++i) {
            FUZZ_CHECK(marks[i] < frames * channels && (i == 0 || marks[i] > marks[i - 1]));
            FUZZ_CHECK(block[marks[i]] == 0);
            outcome.invalid.push_back(outcome.samples.size() + marks[i]);
        }
        outcome.samples.insert(outcome.samples.end(), block.begin(),
                               block.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    }
    FUZZ_CHECK(source.read(block) == 0);
    FUZZ_CHECK(source.invalid_in_block().empty());
    FUZZ_CHECK(source.invalid_samples() == outcome.invalid.size());
}

Outcome read_once(const std::uint8_t* data, std::size_t size, bool pipe, const sources::OpenOptions& options,
                  std::size_t blockSamples) {
    const InputBytes input(data, size, pipe);
    Outcome outcome;
    std::unique_ptr<sources::SampleSource> source;
    try {
        source = sources::open_source(input.path(), kName, options);
        outcome.info = source->info();
        read_to_end(*source, blockSamples, outcome);
    } catch (const sources::SourceError& error) {
        outcome.error = error.what();
    }
    if (source) {
        outcome.clipped = source->clipped_by_conversion();
        outcome.notes = source->notes();
    }
    return outcome;
}

void check_outcome(const Outcome& outcome, const sources::OpenOptions& options) {
    if (outcome.error) {
        check_message(*outcome.error);
    }
    if (!outcome.info) {
        return;
    }
    const sources::StreamInfo& info = *outcome.info;
    check_info(info, options);
    FUZZ_CHECK(outcome.samples.size() % info.channels == 0);
    FUZZ_CHECK(outcome.clipped <= outcome.samples.size());
    FUZZ_CHECK(info.converted || outcome.clipped == 0);
    FUZZ_CHECK(info.converted || outcome.invalid.empty());
    for (const std::string& note : outcome.notes) {
        check_message(note);
    }
    const std::uint64_t frames = outcome.samples.size() / info.channels;
    if (info.declared_frames && !outcome.error) {
        if (options.allow_truncated) {
            FUZZ_CHECK(frames <= *info.declared_frames);
        } else {
            FUZZ_CHECK(frames == *info.declared_frames);
        }
    }
}

void measure_first_frame(const Outcome& outcome) {
    if (!outcome.info) {
        return;
    }
    const unsigned channels = outcome.info->channels;
    if (outcome.samples.size() / channels < measure::kFrameLength) {
        return;
    }
    std::array<std::int16_t, measure::kFrameLength> frame;
    for (std::size_t n = 0; n < frame.size(); ++n) {
        frame[n] = outcome.samples[n * channels];
    }
    const measure::Figures f = measure::measure_frame(frame, outcome.info->sample_rate).figures;
    for (const double figure : {f.dc_offset, f.level_dbfs, f.peak_dbfs, f.frequency_hz, f.thd_db, f.thd_percent,
                                f.thdn_db, f.snr_db}) {
        FUZZ_CHECK(!std::isnan(figure));
    }
}

bool same_info(const sources::StreamInfo& a, const sources::StreamInfo& b) {
    return a.name == b.name && a.format == b.format && a.encoding == b.encoding && a.converted == b.converted &&
           a.sample_rate == b.sample_rate && a.channels == b.channels && a.declared_frames == b.declared_frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t flags = in.u8();
    const std::size_t blockSamples = std::max<std::size_t>(1, in.u16());
    const std::size_t header = size - in.remaining();

    sources::OpenOptions options;
    options.convert = (flags & 1) != 0;
    options.allow_truncated = (flags & 2) != 0;
    const bool pipe = (flags & 4) != 0;
    if ((flags & 8) != 0) {
        options.raw = sources::RawFormat{.sample_rate = kRawRates[(flags >> 4) & 3u],
                                         .channels = kRawChannels[(flags >> 6) & 3u]};
    }

    const Outcome first = read_once(data + header, size - header, pipe, options, blockSamples);
    check_outcome(first, options);
    measure_first_frame(first);

    // Blocks of another size: 4096 frames of the stream's channels, or one
    // frame when the first read took large blocks.
    std::size_t otherBlock = blockSamples;
    if (first.info) {
        const unsigned channels = first.info->channels;
        otherBlock = blockSamples >= 4096 * channels ? channels : 4096 * channels;
    }
    const Outcome second = read_once(data + header, size - header, pipe, options, otherBlock);
    FUZZ_CHECK(first.info.has_value() == second.info.has_value());
    if (first.info) {
        FUZZ_CHECK(same_info(*first.info, *second.info));
    }
    FUZZ_CHECK(first.error == second.error);
    FUZZ_CHECK(first.samples == second.samples);
    FUZZ_CHECK(first.clipped == second.clipped);
    FUZZ_CHECK(first.invalid == second.invalid);
    FUZZ_CHECK(first.notes == second.notes);
    return 0;
}
