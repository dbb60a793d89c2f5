// Headerless 16-bit little-endian PCM, interleaved, of any length: a file,
// a pipe, standard input or a device.  A trailing partial sample frame (a
// recorder stopped mid-write) is dropped with a note: with no header there
// is no declared length for it to contradict.
#pragma once

#include <memory>

#include "byte_reader.hpp"
#include "sample_source.hpp"

namespace toneprobe::sources {

// Throws SourceError for a sample rate or channel count out of range.
std::unique_ptr<SampleSource> open_raw(std::unique_ptr<ByteReader> reader, const RawFormat& format);

}  // namespace toneprobe::sources
