/*
 * Turns a WAV input into a sample source, or into an error saying why it cannot be read. open_wav
 * reads the header, rejects formats and sizes that contradict themselves and, on a seekable input,
 * holds the declared sizes against the real one. PCM and float samples then go to a
 * PcmStreamSource, other codecs to an SndfileSource. Chunks behind the samples are looked at
 * straight away when the reader can seek, and by a callback once the samples are read when it
 * cannot. The notes gathered on the way are handed to the source.
 */
#include "wav_source.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "data_chunk_messages.hpp"
#include "pcm_stream_source.hpp"
#include "sndfile_source.hpp"
#include "stream_limits.hpp"
#include "wav_header.hpp"

namespace toneprobe::sources {
namespace {

// The encoding of PCM and float samples, which are streamed here; none for
// other codecs.  PCM samples take whole bytes, their bits left-justified,
// so 12 bits in 2 bytes read as 16-bit PCM.
std::optional<Encoding> streamed_encoding(const WavHeader& header, const std::string& name) {
    const unsigned bits = header.bitsPerSample;
    if (header.formatTag == kWavePcm) {
        // Rounds the bits up to whole bytes: 12 bits give 19 / 8 = 2 and 20 bits give 27 / 8 = 3.
        // A declared 0 gives 0 and 33 gives 5, and both end in the default case.
        switch ((bits + 7) / 8) {
            case 1: return Encoding::pcm_u8;
            case 2: return Encoding::pcm_16;
            case 3: return Encoding::pcm_24;
            case 4: return Encoding::pcm_32;
            default:
                throw SourceError(fmt::format("{}: the 'fmt ' chunk declares {}-bit PCM; 1 to 32 bits are supported",
                                              name, bits));
        }
    }
    if (header.formatTag == kWaveFloat) {
        if (bits == 32) {
            return Encoding::float_32;
        }
        if (bits == 64) {
            return Encoding::float_64;
        }
        throw SourceError(
            fmt::format("{}: the 'fmt ' chunk declares {}-bit float; floats have 32 or 64 bits", name, bits));
    }
    // An extensible format whose subformat was not recognised also ends here, as its tag is still
    // kWaveExtensible.
    return std::nullopt;
}

// Used for the wording of an error only; a tag not listed is shown as four hex digits and is not
// an error in itself.
std::string codec_name(std::uint16_t tag) {
    switch (tag) {
        case 0x0002: return "MS ADPCM";
        case 0x0006: return "A-law";
        case 0x0007: return "mu-law";
        case 0x0011: return "IMA ADPCM";
        case 0x0031: return "GSM 6.10";
        case 0x0055: return "MPEG layer 3";
        case kWaveExtensible: return "an unknown WAVE_FORMAT_EXTENSIBLE subformat";
        default: return fmt::format("format tag 0x{:04x}", tag);
    }
}

// On a regular file the sizes are judged against the file at once: a
// 'data' or RIFF chunk past its end is an error (a note under
// allow_truncated), bytes after them a note.  Returns the 'data' bytes
// there are to read.
std::optional<std::uint64_t> data_in_file(const WavHeader& header, std::uint64_t fileSize, bool allowTruncated,
                                          const std::string& name, std::vector<std::string>& notes) {
    if (!header.dataBytes) {
        return std::nullopt;  // to the end of the file, whatever follows
    }
    const std::uint64_t declared = *header.dataBytes;
    // The header was read from this file as far as dataOffset, so the file is at least that long
    // and the subtraction does not wrap.
    const std::uint64_t present = fileSize - header.dataOffset;
    if (declared > present) {
        if (!allowTruncated) {
            throw SourceError(data_chunk_exceeds_input(name, declared, present));
        }
        notes.push_back(data_chunk_cut_short(name, declared, present));
        // Returns before the RIFF size is looked at, so a file cut inside its samples gets one
        // note, not a second one for the same loss.
        return present;
    }
    // The pad byte counts only if the file has it. With samples from byte 44, 5 bytes declared and
    // a file of 49 bytes, the end is 49 and not 50, so a missing last pad byte is accepted.
    const std::uint64_t dataEnd = std::min(fileSize, header.dataOffset + declared + declared % 2);
    // The RIFF size leaves out the 8 bytes of its own tag and size field. A RIFF size that is
    // absent or ends before the samples do is not used; bytes left over are then counted from the
    // end of the data.
    const bool riffHoldsData = header.riffBytes && 8 + std::uint64_t{*header.riffBytes} >= dataEnd;
    if (riffHoldsData) {
        const std::uint64_t riffEnd = 8 + std::uint64_t{*header.riffBytes};
        if (riffEnd > fileSize) {
            const std::string excess = fmt::format("the RIFF header declares {} bytes, the file has {} after it",
                                                   *header.riffBytes, fileSize - 8);
            if (!allowTruncated) {
                throw SourceError(fmt::format("{}: header sizes exceed the file: {}", name, excess));
            }
            notes.push_back(fmt::format("{}: {}", name, excess));
        } else if (fileSize > riffEnd) {
            notes.push_back(fmt::format("{}: {} bytes after the RIFF chunk are ignored", name, fileSize - riffEnd));
        }
    } else if (fileSize > dataEnd) {
        notes.push_back(fmt::format("{}: {} bytes after the 'data' chunk are ignored", name, fileSize - dataEnd));
    }
    // The declared size is kept although the file may go on, so later chunks are not read as
    // samples.
    return declared;
}

// Where the chunks after the first 'data' chunk end, when the RIFF chunk
// declares some (they are walked for a second 'data' or 'fmt ' chunk);
// none when the data runs to the end or the RIFF size holds nothing more.
std::optional<std::uint64_t> chunks_after_data_end(const WavHeader& header) {
    if (!header.dataBytes || !header.riffBytes) {
        return std::nullopt;
    }
    const std::uint64_t riffEnd = 8 + std::uint64_t{*header.riffBytes};
    const std::uint64_t dataEnd = header.dataOffset + *header.dataBytes + *header.dataBytes % 2;
    // With samples from byte 44 and 100 bytes of data, the data ends at 144: a RIFF size of 136
    // also ends there and gives none, while 160 gives 168, leaving 24 bytes of chunks to walk.
    return riffEnd > dataEnd ? std::optional(riffEnd) : std::nullopt;
}

}  // namespace

std::unique_ptr<SampleSource> open_wav(std::unique_ptr<ByteReader> reader, const OpenOptions& options) {
    const WavHeader header = read_wav_header(*reader);
    const std::string name = reader->name();
    // Comes before the alignment check because it guarantees at least one channel; the block
    // alignment accepted below is then never zero, and it is used as a divisor further on.
    check_rate_and_channels(name, "the 'fmt ' chunk declares", header.sampleRate, header.channels);
    const std::optional<Encoding> encoding = streamed_encoding(header, name);
    if (encoding) {
        const unsigned frameBytes = header.channels * bytes_per_sample(*encoding);
        // Two channels of 16-bit samples need 2 * 2 = 4 bytes. Any other alignment would put frame
        // boundaries elsewhere than the stream reads them. Other codecs are not held to this.
        if (header.blockAlign != frameBytes) {
            throw SourceError(fmt::format("{}: the 'fmt ' chunk declares a block alignment of {} bytes, but a "
                                          "sample frame of {} channel{} of {} has {}",
                                          name, header.blockAlign, header.channels, header.channels == 1 ? "" : "s",
                                          encoding_name(*encoding), frameBytes));
        }
    }
    // An empty optional does not compare equal to 0, so data of unknown length passes.
    if (header.dataBytes == 0) {
        throw SourceError(fmt::format("{}: no samples: the data chunk is empty", name));
    }
    // With 4-byte frames, 10 declared bytes are refused here; under allow_truncated they go on,
    // and declared_frames below becomes 2.
    if (encoding && header.dataBytes && *header.dataBytes % header.blockAlign != 0 && !options.allow_truncated) {
        throw SourceError(fmt::format("{}: the 'data' chunk declares {} bytes, not a whole number of {}-byte sample "
                                      "frames",
                                      name, *header.dataBytes, header.blockAlign));
    }
    std::vector<std::string> notes = header.notes;
    // The bytes to read, which data_in_file may lower to what the file has. header.dataBytes keeps
    // the declared size, from which the later chunks and the frame count are worked out.
    std::optional<std::uint64_t> dataBytes = header.dataBytes;
    const std::optional<std::uint64_t> chunksEnd = chunks_after_data_end(header);
    if (reader->seekable()) {
        dataBytes = data_in_file(header, *reader->size(), options.allow_truncated, name, notes);
        if (chunksEnd) {
            reader->seek(header.dataOffset + *header.dataBytes + *header.dataBytes % 2);
            const std::vector<std::string> after = chunks_after_data(*reader, header.order, *chunksEnd);
            notes.insert(notes.end(), after.begin(), after.end());
            // The walk left the reader behind the samples; without going back, the stream would
            // not begin at the first one.
            reader->seek(header.dataOffset);
        }
    }

    if (!encoding) {
        if (!reader->seekable()) {
            throw SourceError(fmt::format("{}: samples in {} (WAV format tag 0x{:04x}) are read from a file only, "
                                          "not from a pipe",
                                          name, codec_name(header.formatTag), header.formatTag));
        }
        return std::make_unique<SndfileSource>(std::move(reader), options, std::move(notes));
    }

    StreamInfo info;
    info.name = name;
    info.format = header.order == ByteOrder::big ? "WAV (RIFX)" : "WAV";
    info.encoding = encoding_name(*encoding);
    info.converted = *encoding != Encoding::pcm_16;
    info.sample_rate = header.sampleRate;
    info.channels = header.channels;
    if (header.dataBytes) {
        info.declared_frames = *header.dataBytes / header.blockAlign;
    }
    // Asked only after the header and its sizes have passed, so a broken file is reported as
    // broken before its encoding is mentioned.
    if (info.converted && !options.convert) {
        throw SourceError(fmt::format("{}: encoding is {}; the analysis takes 16-bit PCM (--convert converts it)",
                                      name, info.encoding));
    }
    PcmLayout layout{.encoding = *encoding,
                     .order = header.order,
                     .dataBytes = dataBytes,
                     .allowTruncated = options.allow_truncated,
                     .afterData = {}};
    if (!reader->seekable() && chunksEnd) {
        // A pipe shows the chunks after the samples only once they are read.
        layout.afterData = [order = header.order, odd = *header.dataBytes % 2 == 1,
                            end = *chunksEnd](ByteReader& input) {
            // chunks_after_data expects to start on a chunk header, so the pad byte behind an
            // odd-sized body has to go first.
            if (odd) {
                input.skip(1);
            }
            return chunks_after_data(input, order, end);
        };
    }
    return std::make_unique<PcmStreamSource>(std::move(reader), std::move(info), layout, std::move(notes));
}

}  // namespace toneprobe::sources
