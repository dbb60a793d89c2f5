#include "sndfile_source.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "frames_in_block.hpp"
#include "sample_encoding.hpp"
#include "stream_limits.hpp"

namespace toneprobe::sources {
namespace {

// SF_FORMAT_MPEG, which libsndfile before 1.1 does not name.
constexpr int kMpegFormat = 0x230000;

// One read asks libsndfile for at most this many frames, so that a block
// is handed on as soon as it is decoded (about 85 ms at 48 kHz).
constexpr sf_count_t kBlockFrames = 4096;

// What a pipe can carry.  Other formats need a file: libsndfile's readers
// of them seek, or take the input's length for the samples' length.
constexpr const char* kOnAPipe =
    "; from a pipe only WAV (PCM or float), FLAC and raw PCM can be read, other formats from a file";

// libsndfile keeps the reason an open failed in globals; opens run one at
// a time so that each reads its own.
std::mutex& open_lock() {
    static std::mutex lock;
    return lock;
}

// libsndfile's message, without its "Error : " prefix and full stop: ours
// go on after it.
std::string sndfile_reason(SNDFILE* file) {
    std::string reason = sf_strerror(file);
    if (reason.starts_with("Error : ")) {
        reason.erase(0, 8);
    }
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n')) {
        reason.pop_back();
    }
    return reason;
}

// libsndfile's own name for a major format or an encoding.
std::string format_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) {
        return info.name;
    }
    return fmt::format("format 0x{:x}", format);
}

// The encodings the WAVs parsed here also have are named alike.
std::string encoding_name_of(int subformat) {
    switch (subformat) {
        case SF_FORMAT_PCM_U8: return encoding_name(Encoding::pcm_u8);
        case SF_FORMAT_PCM_16: return encoding_name(Encoding::pcm_16);
        case SF_FORMAT_PCM_24: return encoding_name(Encoding::pcm_24);
        case SF_FORMAT_PCM_32: return encoding_name(Encoding::pcm_32);
        case SF_FORMAT_FLOAT: return encoding_name(Encoding::float_32);
        case SF_FORMAT_DOUBLE: return encoding_name(Encoding::float_64);
        case SF_FORMAT_PCM_S8: return "8-bit PCM";
        default: return format_name(subformat);
    }
}

}  // namespace

SndfileSource::SndfileSource(std::unique_ptr<ByteReader> reader, const OpenOptions& options,
                             std::vector<std::string> notes)
    : input_(std::make_unique<SndfileInput>(std::move(reader))), allowTruncated_(options.allow_truncated) {
    const std::string& name = input_->reader().name();
    const bool seekable = input_->reader().seekable();
    info_.name = name;
    notes_ = std::move(notes);

    SF_INFO info{};
    {
        const std::lock_guard<std::mutex> hold(open_lock());
        file_.reset(sf_open_virtual(&SndfileInput::io(), SFM_READ, &info, input_.get()));
        input_->rethrow_error();
        if (!file_) {
            throw SourceError(fmt::format("{}: not a readable audio file: {}{}", name, sndfile_reason(nullptr),
                                          seekable ? "" : kOnAPipe));
        }
    }
    info_.format = format_name(info.format & SF_FORMAT_TYPEMASK);
    if (!seekable && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC) {
        throw SourceError(fmt::format("{}: {} is read from a file only, not from a pipe{}", name, info_.format,
                                      kOnAPipe));
    }
    info_.encoding = encoding_name_of(info.format & SF_FORMAT_SUBMASK);
    check_rate_and_channels(name, "the header declares", info.samplerate, info.channels);
    info_.sample_rate = static_cast<std::uint32_t>(info.samplerate);
    info_.channels = static_cast<unsigned>(info.channels);
    // An MPEG stream's length is libsndfile's estimate from its first
    // frames, not a count its header declares, so reading fewer is no cut.
    const bool estimatedLength = (info.format & SF_FORMAT_TYPEMASK) == kMpegFormat;
    if (info.frames >= 0 && info.frames != SF_COUNT_MAX && !estimatedLength) {
        info_.declared_frames = static_cast<std::uint64_t>(info.frames);
    }

    pcm16_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    if (!pcm16_ && !options.convert) {
        throw SourceError(fmt::format("{}: encoding is {}; the analysis takes 16-bit PCM (--convert converts it)",
                                      name, info_.encoding));
    }
    info_.converted = !pcm16_;
    if (!pcm16_) {
        // Decoded to floating point with full scale at +/-1.0 (libsndfile's
        // direct 16-bit read would leave float files unscaled).
        sf_command(file_.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    }
}

bool SndfileSource::fill_block() {
    const std::size_t samples = static_cast<std::size_t>(kBlockFrames) * info_.channels;
    block_.resize(samples);
    sf_count_t got = 0;
    blockInvalid_.clear();
    nextInvalid_ = 0;
    if (pcm16_) {
        got = sf_readf_short(file_.get(), block_.data(), kBlockFrames);
    } else {
        decoded_.resize(samples);
        got = sf_readf_double(file_.get(), decoded_.data(), kBlockFrames);
        const std::size_t decoded = static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * info_.channels;
        for (std::size_t i = 0; i < decoded; ++i) {
            const std::optional<std::int16_t> sample = scale_to_pcm16(decoded_[i], clippedByConversion_);
            block_[i] = sample.value_or(0);
            if (!sample) {
                blockInvalid_.push_back(i);
            }
        }
    }
    if (got <= 0) {
        return false;
    }
    blockFrames_ = static_cast<std::size_t>(got);
    handedOut_ = 0;
    framesRead_ += static_cast<std::uint64_t>(got);
    return true;
}

std::size_t SndfileSource::read(std::span<std::int16_t> out) {
    const std::size_t wanted = frames_in_block(out, info_.channels);
    invalidInBlock_.clear();
    if (ended_) {
        return 0;
    }
    if (handedOut_ == blockFrames_ && !fill_block()) {
        ended_ = true;
        input_->rethrow_error();
        finish();
        return 0;
    }
    const std::size_t frames = std::min(wanted, blockFrames_ - handedOut_);
    const std::size_t first = handedOut_ * info_.channels;
    const std::size_t end = first + frames * info_.channels;
    std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(first), end - first, out.begin());
    for (; nextInvalid_ < blockInvalid_.size() && blockInvalid_[nextInvalid_] < end; ++nextInvalid_) {
        invalidInBlock_.push_back(blockInvalid_[nextInvalid_] - first);
    }
    invalidSamples_ += invalidInBlock_.size();
    handedOut_ += frames;
    return frames;
}

void SndfileSource::finish() {
    const std::string& name = info_.name;
    const bool cutShort = info_.declared_frames && framesRead_ < *info_.declared_frames;
    const std::string shortfall =
        cutShort ? fmt::format("it declares {} samples per channel, only {} could be read", *info_.declared_frames,
                               framesRead_)
                 : std::string();
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR) {
        const std::string reason = sndfile_reason(file_.get());
        // A decoder that stops at a cut-off end with an error (FLAC loses
        // its sync there) is a cut-off end too.
        if (cutShort && allowTruncated_) {
            notes_.push_back(fmt::format("{}: cut short: {} ({})", name, shortfall, reason));
            return;
        }
        throw SourceError(fmt::format("{}: decoding failed after {} samples per channel: {}", name, framesRead_,
                                      reason));
    }
    // Some decoders stop quietly at a cut-off end; the header's count says so.
    if (cutShort) {
        if (!allowTruncated_) {
            throw SourceError(fmt::format("{}: header sizes exceed the file: {}", name, shortfall));
        }
        notes_.push_back(fmt::format("{}: cut short: {}", name, shortfall));
    }
}

}  // namespace toneprobe::sources
