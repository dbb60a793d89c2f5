/*
 * Loads one channel of an audio file as 16-bit samples, or throws a ToolError that names the file.
 * The whole file is read into memory, its layout is checked, and libsndfile then decodes it
 * through callbacks on that memory. The header's facts are checked before any sample is read,
 * because the two read loops rely on a valid channel number. These loops return whatever they got,
 * even after an error, so read_audio_file decides afterwards whether the result is complete.
 */
#include "audio_input.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "memory_stream.hpp"
#include "tool_error.hpp"
#include "wave_layout.hpp"

namespace toneprobe::cli {
namespace {

// unique_ptr calls this only for a non-null handle, so a failed open does not reach sf_close.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// libsndfile's own name for a major format or an encoding.
std::string format_name(SNDFILE* file, int format) {
    // The format field is both question and answer: libsndfile looks up the code in it and fills
    // in the name. It must hold a major format or a subtype alone, so callers mask the combined
    // value first. An unknown code is shown in hexadecimal.
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(file, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) {
        return info.name;
    }
    return fmt::format("format 0x{:x}", format);
}

// libsndfile's message, without its "Error : " prefix and full stop: ours
// go on after it.
std::string sndfile_reason(SNDFILE* file) {
    // With a null handle libsndfile reports why the last open failed, which is how the failed open
    // below gets its reason. "Error : bad header.\n" comes out as "bad header".
    std::string reason = sf_strerror(file);
    if (reason.starts_with("Error : ")) {
        reason.erase(0, 8);
    }
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n')) {
        reason.pop_back();
    }
    return reason;
}

// Counted in frames, not values: a stereo block holds 16384 values.
constexpr sf_count_t kBlockFrames = 8192;

// 16-bit PCM: every interleaved frame's sample of `channel`, as stored.
std::vector<std::int16_t> read_pcm16(SNDFILE* file, const SF_INFO& info, unsigned channel) {
    std::vector<std::int16_t> samples;
    std::vector<short> block(static_cast<std::size_t>(kBlockFrames) * static_cast<unsigned>(info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_short(file, block.data(), kBlockFrames);
        for (sf_count_t f = 0; f < got; ++f) {
            // Frames are interleaved, so in stereo the sample of channel 1 in frame 3 is at 3 * 2
            // + 1 = 7.
            samples.push_back(block[static_cast<std::size_t>(f) * static_cast<unsigned>(info.channels) + channel]);
        }
        // A short read means the end or an error, which the caller tells apart with sf_error. A
        // file of exactly 8192 frames takes a second read, which returns 0.
        if (got < kBlockFrames) {
            return samples;
        }
    }
}

// Any other encoding: libsndfile decodes to floating point with full scale
// at +/-1.0 (its direct 16-bit read leaves float files unscaled), and the
// tool scales by 32768, rounds and clips, so 16-bit values map to
// themselves and 24-bit values lose their low byte.
std::vector<std::int16_t> read_converted(SNDFILE* file, const SF_INFO& info, unsigned channel,
                                         std::uint64_t& clipped) {
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    std::vector<std::int16_t> samples;
    std::vector<double> block(static_cast<std::size_t>(kBlockFrames) * static_cast<unsigned>(info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_double(file, block.data(), kBlockFrames);
        for (sf_count_t f = 0; f < got; ++f) {
            const double raw =
                block[static_cast<std::size_t>(f) * static_cast<unsigned>(info.channels) + channel] * 32768.0;
            // A NaN sample (corrupt float data) has no 16-bit value: it
            // becomes silence and counts as clipped.
            const bool unrepresentable = std::isnan(raw);
            // NaN has to be replaced before the cast below, as converting it to an integer is
            // undefined.
            const double scaled = unrepresentable ? 0.0 : std::round(raw);
            const double kept = std::clamp(scaled, -32768.0, 32767.0);
            // Compared with the rounded value, so rounding alone does not count: 100.4 becomes 100
            // uncounted. Full scale is uneven: +1.0 gives 32768, is cut to 32767 and counts, while
            // -1.0 gives -32768 and fits. Infinities are clamped and counted.
            clipped += unrepresentable || kept != scaled ? 1 : 0;
            samples.push_back(static_cast<std::int16_t>(kept));
        }
        if (got < kBlockFrames) {
            return samples;
        }
    }
}

}  // namespace

AudioInput read_audio_file(const std::string& path, unsigned channel, bool convert) {
    AudioInput input;
    input.name = display_name(path);
    const std::string& name = input.name;

    MemoryStream stream{read_all_bytes(path), 0};
    if (stream.bytes.empty()) {
        throw ToolError(fmt::format("{}: empty file, not audio", name));
    }
    const WaveLayout layout = check_wave_layout(stream.bytes, name);

    SF_INFO info{};
    // libsndfile reads from stream through the callbacks for as long as the handle is open. The
    // handle is declared after the stream, so it is closed before the bytes go away.
    SndfileHandle file(sf_open_virtual(&memory_stream_io(), SFM_READ, &info, &stream));
    if (!file) {
        throw ToolError(fmt::format("{}: not a readable audio file: {}", name, sndfile_reason(nullptr)));
    }
    input.format = format_name(file.get(), info.format & SF_FORMAT_TYPEMASK);
    input.encoding = format_name(file.get(), info.format & SF_FORMAT_SUBMASK);
    // Checked while still signed: after the cast below a negative rate would look like a huge
    // valid one.
    if (info.samplerate <= 0) {
        throw ToolError(fmt::format("{}: invalid sample rate {} Hz in the header", name, info.samplerate));
    }
    input.sampleRate = static_cast<std::uint32_t>(info.samplerate);
    input.channels = static_cast<unsigned>(info.channels);
    // The read loops index the block with this number unchecked. Channel 2 of a stereo file would
    // take samples from the following frame and, in the last frame of a block, read past its end.
    if (channel >= input.channels) {
        throw ToolError(fmt::format("{}: has {} channel{} (0 to {}); there is no channel {}", name, input.channels,
                                    input.channels == 1 ? "" : "s", input.channels - 1, channel));
    }
    input.channel = channel;
    if (info.frames == 0) {
        throw ToolError(layout.isWave ? fmt::format("{}: no samples: the data chunk is empty", name)
                                      : fmt::format("{}: no samples", name));
    }

    // Only the encoding is compared, so 16-bit PCM is taken as stored from any container
    // libsndfile opens.
    const bool pcm16 = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    if (!pcm16 && !convert) {
        throw ToolError(fmt::format("{}: encoding is {}; the analysis takes 16-bit PCM (--convert converts it)",
                                    name, input.encoding));
    }
    // Depends on the encoding, not on the option: --convert on a 16-bit file changes nothing and
    // leaves this false.
    input.converted = !pcm16;
    input.samples = pcm16 ? read_pcm16(file.get(), info, channel)
                          : read_converted(file.get(), info, channel, input.clippedSamples);
    // Asked before the count is compared, since an error also leaves samples missing and its own
    // message says more.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        throw ToolError(fmt::format("{}: decoding failed after {} samples: {}", name, input.samples.size(),
                                    sndfile_reason(file.get())));
    }
    // Some decoders stop quietly at a cut-off end; the header's count says so.
    if (info.frames != SF_COUNT_MAX && static_cast<std::uint64_t>(info.frames) > input.samples.size()) {
        throw ToolError(fmt::format("{}: header sizes exceed the file: it declares {} samples per channel, "
                                    "only {} could be read",
                                    name, info.frames, input.samples.size()));
    }
    // Reached with nothing read only when the header gave no length (SF_COUNT_MAX), as the
    // comparison above is skipped then. Callers can therefore rely on at least one sample.
    if (input.samples.empty()) {
        throw ToolError(fmt::format("{}: no samples could be read", name));
    }
    return input;
}

}  // namespace toneprobe::cli
