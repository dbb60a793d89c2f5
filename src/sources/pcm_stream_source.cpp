/*
 * Turns a byte stream into 16-bit blocks. read() tops up buffer_ until it holds a whole frame,
 * decodes the whole frames there and moves leftover bytes to the front for the next call. Running
 * out of declared bytes or of input leads once to finish(), which settles errors and notes; after
 * that read() returns 0.
 */
#include "pcm_stream_source.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "data_chunk_messages.hpp"
#include "frames_in_block.hpp"

namespace toneprobe::sources {
namespace {

// One read takes at most this many bytes, whatever the caller's block.
constexpr std::size_t kMaxBytesPerRead = std::size_t{1} << 18;

}  // namespace

PcmStreamSource::PcmStreamSource(std::unique_ptr<ByteReader> reader, StreamInfo info, PcmLayout layout,
                                 std::vector<std::string> notes)
    : reader_(std::move(reader)),
      layout_(layout),
      frameBytes_(std::size_t{info.channels} * bytes_per_sample(layout.encoding)),
      remaining_(layout.dataBytes) {
    info_ = std::move(info);
    notes_ = std::move(notes);
}

std::size_t PcmStreamSource::read(std::span<std::int16_t> out) {
    // For 4-byte frames the cap is 262144 / 4 = 65536 frames; the max with 1 keeps a frame wider
    // than the cap readable.
    const std::size_t frames =
        std::min(frames_in_block(out, info_.channels), std::max<std::size_t>(1, kMaxBytesPerRead / frameBytes_));
    // Cleared before the ended_ check, so a read at the end doesn't show the previous block's
    // marks.
    invalidInBlock_.clear();
    if (ended_) {
        return 0;
    }
    const std::size_t wanted = frames * frameBytes_;
    if (buffer_.size() < wanted) {
        buffer_.resize(wanted);
    }
    while (held_ < frameBytes_) {
        std::size_t room = wanted - held_;
        if (remaining_) {
            room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *remaining_));
        }
        // held_ is below one frame here and wanted is at least one, so room is 0 only when the
        // declared bytes are used up.
        if (room == 0) {
            finish(false);
            return 0;
        }
        const std::size_t got = reader_->read_some(std::span(buffer_.data() + held_, room));
        if (got == 0) {
            finish(true);
            return 0;
        }
        held_ += got;
        bytesRead_ += got;
        if (remaining_) {
            *remaining_ -= got;
        }
    }
    const std::size_t whole = held_ / frameBytes_;
    const std::size_t samples = whole * info_.channels;
    clippedByConversion_ += decode_samples(std::span(buffer_.data(), whole * frameBytes_), layout_.encoding,
                                           layout_.order, out.first(samples), invalidInBlock_);
    invalidSamples_ += invalidInBlock_.size();
    // With 4-byte frames and 10 bytes held, 2 frames are decoded and 2 bytes stay, moved to the
    // front.
    held_ -= whole * frameBytes_;
    std::memmove(buffer_.data(), buffer_.data() + whole * frameBytes_, held_);
    return whole;
}

void PcmStreamSource::finish(bool inputEnded) {
    // Set before the throw below, so a read after that error returns 0 instead of touching the
    // reader again.
    ended_ = true;
    if (inputEnded && remaining_ && *remaining_ > 0) {
        const std::uint64_t declared = *layout_.dataBytes;
        if (!layout_.allowTruncated) {
            throw SourceError(data_chunk_exceeds_input(info_.name, declared, bytesRead_));
        }
        notes_.push_back(data_chunk_cut_short(info_.name, declared, bytesRead_));
    }
    // Skipped when the input itself ended, since the reader then isn't known to stand just past
    // the declared data.
    if (!inputEnded && layout_.afterData) {
        const std::vector<std::string> after = layout_.afterData(*reader_);
        notes_.insert(notes_.end(), after.begin(), after.end());
    }
    if (held_ > 0) {
        notes_.push_back(fmt::format("{}: the last {} byte{} of the samples, less than a sample frame of {} bytes, "
                                     "{} ignored",
                                     info_.name, held_, held_ == 1 ? "" : "s", frameBytes_,
                                     held_ == 1 ? "is" : "are"));
        held_ = 0;
    }
}

}  // namespace toneprobe::sources
