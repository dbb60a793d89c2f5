// --keep-recordings DIR: each input kept in DIR under its content's
// SHA-256, so that its run can be judged again later from the very bytes
// it was judged on.  A kept file is never replaced: one already there with
// that name and the input's size is used as it is (recheck checks its hash
// before judging it); one of another size is left alone and not used.
#pragma once

#include <string>
#include <string_view>

namespace toneprobe::cli {

struct KeptRecording {
    std::string path;    // absolute: DIR/<sha256><the input's extension>
    std::string sha256;  // of the bytes kept
};

// Keeps the file at `input`, whose bytes hash to `sha256`, in `dir` (made
// when missing).  Throws ToolError when it cannot: the input unreadable or
// no longer holding those bytes while it is copied, DIR unwritable, or a
// file of that name of another size.
KeptRecording keep_recording(const std::string& dir, const std::string& input, const std::string& sha256);

// Keeps `bytes` (a live recording) in `dir` as DIR/<sha256><extension>.
KeptRecording keep_recording_bytes(const std::string& dir, std::string_view bytes, const std::string& extension);

}  // namespace toneprobe::cli
