// Formats other than the WAVs parsed here (FLAC, AIFF, Ogg, ..., and WAV
// codecs such as ADPCM), decoded by libsndfile in blocks as they are read.
// A regular file is read as libsndfile likes; a pipe or device through
// SndfileInput, which lets FLAC stream and makes formats that need to seek
// fail with a message that says to give a file.
#pragma once

#include <sndfile.h>

#include <memory>
#include <vector>

#include "byte_reader.hpp"
#include "sample_source.hpp"
#include "sndfile_input.hpp"

namespace toneprobe::sources {

class SndfileSource final : public SampleSource {
public:
    // Opens what `reader` holds from its start.  `notes`: the ones found
    // before (a WAV header's sizes).  Throws SourceError for an input
    // libsndfile cannot open, an invalid rate or channel count, or an
    // encoding other than 16-bit PCM without options.convert.
    SndfileSource(std::unique_ptr<ByteReader> reader, const OpenOptions& options, std::vector<std::string> notes);

    std::size_t read(std::span<std::int16_t> out) override;

private:
    struct Closer {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };

    // libsndfile read nothing more: a decoding error, or fewer frames than
    // the header declares, is an error (a note under allow_truncated).
    void finish();

    std::unique_ptr<SndfileInput> input_;  // libsndfile's user data: declared before file_, closed after it
    std::unique_ptr<SNDFILE, Closer> file_;
    bool pcm16_ = true;
    bool allowTruncated_ = false;
    std::uint64_t framesRead_ = 0;
    // libsndfile is always asked for whole blocks of the same size, so that
    // what it decodes (a damaged MP3 stops at a point that depends on the
    // request) never depends on the caller's block size; read() hands the
    // block out in the sizes asked for.
    bool fill_block();
    std::vector<double> decoded_;     // a block as libsndfile decodes it, full scale at +/-1.0
    std::vector<std::int16_t> block_;  // the block in 16 bits, interleaved
    std::vector<std::size_t> blockInvalid_;  // indices in block_ of samples with no 16-bit value, ascending
    std::size_t nextInvalid_ = 0;            // of them, the first not yet handed out
    std::size_t blockFrames_ = 0;      // sample frames in block_
    std::size_t handedOut_ = 0;        // of them, already returned
    bool ended_ = false;
};

}  // namespace toneprobe::sources
