// A ByteReader as libsndfile's virtual I/O.  A regular file seeks as
// libsndfile asks.  A pipe or device cannot: its length is unknown, its
// first kLookBack bytes are kept so that libsndfile's header probing can go
// back over them (it reads a few bytes to tell the format, then starts
// again from 0), and past them it is read strictly forward with nothing
// kept.  Any other seek fails, so a reader that needs the end of the input
// fails to open instead of reading an endless stream.  FLAC needs nothing
// more and streams; libsndfile's other readers fail on a pipe or open it
// with a length of 0 (SndfileSource refuses them).
#pragma once

#include <sndfile.h>

#include <exception>
#include <memory>
#include <vector>

#include "byte_reader.hpp"

namespace toneprobe::sources {

class SndfileInput {
public:
    static constexpr std::size_t kLookBack = std::size_t{1} << 16;

    // A regular file is read from its start; a pipe must be where nothing
    // has been consumed yet (peeked bytes are fine).
    explicit SndfileInput(std::unique_ptr<ByteReader> reader);

    // The callbacks for sf_open_virtual; user data is a SndfileInput*.
    static SF_VIRTUAL_IO& io();

    const ByteReader& reader() const { return *reader_; }

    // An error from the reader inside a callback cannot cross libsndfile's
    // C code: it is kept and thrown here, after the libsndfile call.
    void rethrow_error();

private:
    sf_count_t length() const;
    sf_count_t seek(sf_count_t offset, int whence);
    sf_count_t read(unsigned char* out, sf_count_t count);

    std::unique_ptr<ByteReader> reader_;
    sf_count_t position_ = 0;            // where libsndfile reads next
    std::vector<unsigned char> kept_;    // non-seekable: the input's first bytes, from 0
    bool keeping_ = true;                // every byte read so far is in kept_
    std::exception_ptr error_;
};

}  // namespace toneprobe::sources
