// A WAV file as a stream of samples: its header judged as soon as it is
// read, then PCM (8 to 32 bits) and float (32, 64 bits) samples streamed
// straight from the 'data' chunk, other codecs handed to libsndfile.
#pragma once

#include <memory>

#include "byte_reader.hpp"
#include "sample_source.hpp"

namespace toneprobe::sources {

// `reader` is at the start of a RIFF or RIFX WAVE file (is_wav).  Throws
// SourceError for a header that cannot be used, sizes that the file
// contradicts (unless allow_truncated), an encoding other than 16-bit PCM
// without convert, or a codec other than PCM or float on a pipe.
std::unique_ptr<SampleSource> open_wav(std::unique_ptr<ByteReader> reader, const OpenOptions& options);

}  // namespace toneprobe::sources
