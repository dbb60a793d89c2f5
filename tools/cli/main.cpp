// toneprobe: checks recorded tones in audio files and live audio with libtoneprobe.
//
// Exit status: 0 when every file passes, 1 when a check fails, 2 for a usage
// or input error, which is printed as one line on stderr; with several
// files, the worst of them.
#include <exception>
#include <new>

#include "command_line.hpp"
#include "commands.hpp"
#include "diagnostics.hpp"
#include "tool_error.hpp"

int main(int argc, char** argv) {
    using namespace toneprobe::cli;
    silence_foreign_stderr();
    try {
        const CommandLine line = parse_command_line(argc, argv);
        if (line.exitStatus) {
            return *line.exitStatus;
        }
        switch (line.command) {
            case Command::Generate: return run_generate(line.generate);
            case Command::Response: return run_response(line.response);
            case Command::Limits: return run_limits(line.limits);
            case Command::Runs: return run_runs(line.runs);
            case Command::StoreSync: return run_store_sync(line.sync);
            case Command::Recheck: return run_recheck(line.recheck);
            case Command::Report: return run_report(line.report);
#ifdef TONEPROBE_HAVE_DEVICES
            case Command::Devices: return run_devices(line.devicesJson);
            case Command::Loopback: return run_loopback(line.loopback);
            case Command::Monitor: return run_monitor(line.monitor);
#endif
            default: return run_analyze(line.analyze);
        }
    } catch (const ToolError& error) {
        report_error(error.what());
    } catch (const std::bad_alloc&) {
        report_error("out of memory");
    } catch (const std::exception& error) {
        report_error(std::string("unexpected failure: ") + error.what());
    }
    return kExitError;
}
