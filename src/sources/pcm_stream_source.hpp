// Interleaved PCM or float samples read straight from bytes: the 'data'
// chunk of a WAV parsed here, or raw PCM.  Each read takes what the input
// has (at least one whole sample frame), so a pipe yields blocks as its
// bytes arrive; a partial frame waits for the next read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "byte_reader.hpp"
#include "sample_encoding.hpp"
#include "sample_source.hpp"

namespace toneprobe::sources {

struct PcmLayout {
    Encoding encoding = Encoding::pcm_16;
    ByteOrder order = ByteOrder::little;
    // The bytes of samples there are to read (a 'data' chunk's declared
    // size, or what a regular file holds of it); none: to the end.
    std::optional<std::uint64_t> dataBytes;
    bool allowTruncated = false;
    // Called once the declared data bytes have all been read, with the
    // reader just past them: the notes on what follows (a WAV's chunks).
    std::function<std::vector<std::string>(ByteReader&)> afterData = nullptr;
};

class PcmStreamSource final : public SampleSource {
public:
    // `reader` is positioned at the first sample; info's channels are
    // interleaved; `notes` are the ones found while opening.
    PcmStreamSource(std::unique_ptr<ByteReader> reader, StreamInfo info, PcmLayout layout,
                    std::vector<std::string> notes);

    std::size_t read(std::span<std::int16_t> out) override;

private:
    // The input ended: a data chunk cut short is an error (or a note), a
    // partial frame left over a note.
    void finish(bool inputEnded);

    std::unique_ptr<ByteReader> reader_;
    PcmLayout layout_;
    std::size_t frameBytes_;
    std::optional<std::uint64_t> remaining_;  // of the declared data bytes
    std::uint64_t bytesRead_ = 0;
    std::vector<unsigned char> buffer_;  // bytes read; a partial frame waits at its start
    std::size_t held_ = 0;
    bool ended_ = false;
};

}  // namespace toneprobe::sources
