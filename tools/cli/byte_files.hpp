// Every file the tool writes, and standard output, with one-line errors
// that name them.  "-" stands for standard output where a command offers
// it.
//
// A file is written to a temporary file beside it (in its directory,
// created exclusively), synced, and renamed into place only once it is
// complete: a reader finds the old file or the whole new one, never part
// of one, and a failure removes that temporary file and nothing else, as
// does Ctrl-C or a kill (SIGINT, SIGTERM, SIGHUP) that ends the tool.
// What the path already names must be a regular file that is none of the
// run's inputs and that the tool may write; a directory, device, FIFO,
// socket or symbolic link is refused and left as it is.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace toneprobe::cli {

// The files a run reads, known by device and inode, so that no output
// replaces one whatever path names it: a symbolic or hard link, another
// spelling, or the file behind standard input.
class InputFiles {
public:
    // Adds the file at `path` ("-": the one open as standard input) as it
    // is now; a path that names nothing is passed over.
    void add(const std::string& path);

    // True when `path` (its symbolic links followed) names one of them.
    bool holds(const std::string& path) const;

private:
    struct Identity {
        dev_t device;
        ino_t inode;
    };
    std::vector<Identity> files_;
};

// A file written block by block (or standard output for "-"), in place
// only once commit() has succeeded.  Throws ToolError naming `what` and
// the path.
class OutputFile {
public:
    OutputFile(const std::string& path, std::string_view what, const InputFiles& inputs);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    void commit();  // syncs, closes and renames it into place

private:
    [[noreturn]] void abandon(const std::string& reason);

    std::string path_;
    std::string what_;
    InputFiles inputs_;
    std::string temporary_;  // ours to remove until commit() renames it
    int pending_ = -1;       // its slot among the files a signal that ends the tool removes
    int fd_ = -1;
};

// An OutputFile written at once.
void write_all_bytes(const std::string& path, std::string_view bytes, std::string_view what,
                     const InputFiles& inputs);

// Writes `bytes` as a new file DIR/STEM.EXT, or STEM-2.EXT, STEM-3.EXT and
// so on when that name is taken, so that it never replaces a file; returns
// its path.  `extension` includes the dot.
std::string write_new_file(const std::string& dir, const std::string& stem, const std::string& extension,
                           std::string_view bytes, std::string_view what);

}  // namespace toneprobe::cli
