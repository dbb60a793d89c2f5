// Ctrl-C while `analyze` reads a pipe on standard input (`arecord ... |
// toneprobe analyze -`): a terminal sends it to the whole pipeline, so the
// tool lets the writer end the stream and reads it to that end, where the
// frames are judged and reported as for any input, instead of dying with
// them.  A second Ctrl-C stops the tool at once.
#pragma once

namespace toneprobe::cli {

// While it lives, catches the first SIGINT (restarting the read it
// interrupts) when standard input is a pipe, and lets the next one end the
// process; restores what was there before when it goes.
class StdinInterrupt {
public:
    StdinInterrupt();
    ~StdinInterrupt();
    StdinInterrupt(const StdinInterrupt&) = delete;
    StdinInterrupt& operator=(const StdinInterrupt&) = delete;

    // Whether a Ctrl-C was caught since the last StdinInterrupt was made.
    static bool raised();

private:
    bool installed_ = false;
};

}  // namespace toneprobe::cli
