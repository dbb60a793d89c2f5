#include "sndfile_input.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace toneprobe::sources {
namespace {

SndfileInput& input_of(void* user) { return *static_cast<SndfileInput*>(user); }

}  // namespace

SndfileInput::SndfileInput(std::unique_ptr<ByteReader> reader) : reader_(std::move(reader)) {
    if (reader_->seekable()) {
        reader_->seek(0);
    } else if (reader_->position() != 0) {
        throw std::logic_error("libsndfile must read a pipe from its first byte");
    }
}

SF_VIRTUAL_IO& SndfileInput::io() {
    // The callbacks catch everything: an exception must not unwind through
    // libsndfile.
    static SF_VIRTUAL_IO callbacks{
        [](void* user) { return input_of(user).length(); },
        [](sf_count_t offset, int whence, void* user) {
            try {
                return input_of(user).seek(offset, whence);
            } catch (...) {
                input_of(user).error_ = std::current_exception();
                return sf_count_t{-1};
            }
        },
        [](void* out, sf_count_t count, void* user) {
            try {
                return input_of(user).read(static_cast<unsigned char*>(out), count);
            } catch (...) {
                input_of(user).error_ = std::current_exception();
                return sf_count_t{0};
            }
        },
        [](const void*, sf_count_t, void*) { return sf_count_t{0}; },
        [](void* user) { return input_of(user).position_; },
    };
    return callbacks;
}

void SndfileInput::rethrow_error() {
    if (error_) {
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

sf_count_t SndfileInput::length() const {
    // Unknown for a pipe: libsndfile's FLAC reader then reads to the end of
    // the stream without looking for it.
    return reader_->seekable() ? static_cast<sf_count_t>(*reader_->size()) : -1;
}

sf_count_t SndfileInput::seek(sf_count_t offset, int whence) {
    sf_count_t target = -1;
    if (whence == SEEK_SET) {
        target = offset;
    } else if (whence == SEEK_CUR) {
        target = position_ + offset;
    } else if (whence == SEEK_END && reader_->seekable()) {
        target = length() + offset;
    }
    if (target < 0) {
        return -1;
    }
    if (reader_->seekable()) {
        reader_->seek(static_cast<std::uint64_t>(target));
        position_ = target;
        return target;
    }
    // Back over the kept bytes, or nowhere: a pipe cannot be read ahead of
    // libsndfile without keeping what it skips.
    if (target == position_ || (keeping_ && target <= static_cast<sf_count_t>(reader_->position()))) {
        position_ = target;
        return target;
    }
    return -1;
}

sf_count_t SndfileInput::read(unsigned char* out, sf_count_t count) {
    const auto wanted = static_cast<std::size_t>(std::max<sf_count_t>(count, 0));
    if (reader_->seekable()) {
        const std::size_t got = reader_->fill(std::span(out, wanted));
        position_ += static_cast<sf_count_t>(got);
        return static_cast<sf_count_t>(got);
    }
    // Bytes read before and kept, then new ones.  Each read fills what
    // libsndfile asks for (or ends with the input), as its own file reads do.
    std::size_t done = 0;
    const auto read = static_cast<sf_count_t>(reader_->position());
    if (position_ < read) {
        done = std::min(wanted, static_cast<std::size_t>(read - position_));
        std::memcpy(out, kept_.data() + position_, done);
    }
    const std::size_t got = reader_->fill(std::span(out + done, wanted - done));
    if (keeping_ && got > 0) {
        if (kept_.size() + got <= kLookBack) {
            kept_.insert(kept_.end(), out + done, out + done + got);
        } else {
            keeping_ = false;
            std::vector<unsigned char>().swap(kept_);
        }
    }
    done += got;
    position_ += static_cast<sf_count_t>(done);
    return static_cast<sf_count_t>(done);
}

}  // namespace toneprobe::sources
