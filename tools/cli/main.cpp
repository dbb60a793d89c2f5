// toneprobe: checks recorded tones in audio files with libtoneprobe.
//
// Exit status: 0 when every requested verdict passes (or none was asked
// for), 1 when one fails, 2 for a usage or input error, which is printed as
// one line on stderr.
#include <cstdio>
#include <exception>
#include <new>

#include "command_line.hpp"
#include "commands.hpp"
#include "tool_error.hpp"

int main(int argc, char** argv) {
    using namespace toneprobe::cli;
    try {
        const CommandLine line = parse_command_line(argc, argv);
        if (line.exitStatus) {
            return *line.exitStatus;
        }
        return line.command == Command::Generate ? run_generate(line.generate) : run_analyze(line.analyze);
    } catch (const ToolError& error) {
        std::fprintf(stderr, "toneprobe: %s\n", error.what());
    } catch (const std::bad_alloc&) {
        std::fputs("toneprobe: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "toneprobe: unexpected failure: %s\n", error.what());
    }
    return kExitError;
}
