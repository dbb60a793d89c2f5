/*
 * On a piped standard input, swaps in a SIGINT handler that only sets a flag, and puts the saved
 * action back on destruction.
 */
#include "stdin_interrupt.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace toneprobe::cli {
namespace {

std::atomic<bool> interrupted{false};
struct sigaction previous {};

void on_interrupt(int) { interrupted.store(true); }

bool stdin_is_a_pipe() {
    struct stat status {};
    return ::fstat(STDIN_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

StdinInterrupt::StdinInterrupt() : installed_(stdin_is_a_pipe()) {
    interrupted.store(false);
    if (!installed_) {
        return;
    }
    struct sigaction once {};
    once.sa_handler = on_interrupt;
    // SA_RESTART resumes the interrupted read; SA_RESETHAND returns SIGINT to its default action
    // as the handler is entered, so the next one kills.
    once.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&once.sa_mask);
    sigaction(SIGINT, &once, &previous);
}

StdinInterrupt::~StdinInterrupt() {
    if (installed_) {
        sigaction(SIGINT, &previous, nullptr);
    }
}

bool StdinInterrupt::raised() { return interrupted.load(); }

}  // namespace toneprobe::cli
