/*
 * Turns argv into a CommandLine. Each command's add function registers its options on one CLI11
 * app and ties them to the result, so parsing fills the records in place. An unknown first word is
 * answered before CLI11 sees it, and CLI11's own errors are cut to one line. After a good parse
 * the chosen command is recorded and its finish step run; otherwise exitStatus is set.
 */
#include "command_line.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "diagnostics.hpp"
#include "display_text.hpp"
#include "subcommands.hpp"
#include "tool_error.hpp"
#include "version.hpp"

namespace toneprobe::cli {
namespace {

// CLI11's messages can span lines; ours are one line each.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    // A message that ended in a line break now ends in a space, so the tail is trimmed: "a\nb\n"
    // becomes "a b".
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// The parsed command's name with its parsed subcommands: "store sync";
// empty when none was parsed.
std::string parsed_name(const CLI::App& app) {
    // get_subcommands() gives the parsed ones, and the loop returns on its first, so one name is
    // taken at each level: `store`, then `sync` below it, joined on the way back up.
    for (const CLI::App* command : app.get_subcommands()) {
        const std::string below = parsed_name(*command);
        return below.empty() ? command->get_name() : command->get_name() + " " + below;
    }
    return {};
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine result;
    CLI::App app{"Checks recorded tones in audio files with libtoneprobe.", "toneprobe"};
    app.set_version_flag("--version", "toneprobe " + version_string());
    app.require_subcommand(1);

    // In the order --help lists them.
    const std::vector<std::pair<Command, Subcommand>> commands{
        {Command::Analyze, add_analyze_command(app, result.analyze)},
        {Command::Generate, add_generate_command(app, result.generate)},
        {Command::Response, add_response_command(app, result.response)},
        {Command::Limits, add_limits_command(app, result.limits)},
#ifdef TONEPROBE_HAVE_DEVICES
        {Command::Devices, add_devices_command(app, result.devicesJson)},
        {Command::Loopback, add_loopback_command(app, result.loopback)},
        {Command::Monitor, add_monitor_command(app, result.monitor)},
#endif
        {Command::Runs, add_runs_command(app, result.runs)},
        {Command::Report, add_report_command(app, result.report)},
        {Command::StoreSync, add_store_command(app, result.sync)},
        {Command::Recheck, add_recheck_command(app, result.recheck)},
    };

    // CLI11 would only say that a command is required.
    const std::string_view first = argc > 1 ? argv[1] : "";
    const bool known = std::any_of(commands.begin(), commands.end(),
                                   [&](const auto& command) { return command.second.app->get_name() == first; });
    // An argument starting with '-' is left to CLI11, so --help and --version still work; with no
    // argument at all, CLI11 reports the missing command.
    if (argc > 1 && argv[1][0] != '-' && !known) {
        // Reached only in a build without the live commands, since otherwise these three names are
        // known.
        if (first == "devices" || first == "loopback" || first == "monitor") {
            report_error(fmt::format("{}: this toneprobe was built without PortAudio and Boost.Lockfree (Debian "
                                     "portaudio19-dev, libboost-dev): the live commands devices, loopback and "
                                     "monitor are absent; analyze and generate work",
                                     first));
        } else {
            // Eight commands are in every build and the devices build adds three, so more than
            // eight means all eleven.
            report_error(fmt::format("'{}' is not a command: use {} (see toneprobe --help)", escape_name(argv[1]),
                                     commands.size() > 8
                                         ? "analyze, generate, response, limits, devices, loopback, monitor, runs, "
                                           "report, store or recheck"
                                         : "analyze, generate, response, limits, runs, report, store or recheck"));
        }
        result.exitStatus = kExitError;
        return result;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 throws for --help and --version too, with the Success code.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            result.exitStatus = app.exit(error);  // --help, --version: printed on stdout
            return result;
        }
        const std::string name = parsed_name(app);
        const std::string where = name.empty() ? "" : name + ": ";
        const std::string help = name.empty() ? "toneprobe --help" : "toneprobe " + name + " --help";
        report_error(fmt::format("{}{} (see {})", where, one_line(error.what()), help));
        result.exitStatus = kExitError;
        return result;
    }

    // This is outside the try block, so what a finish step throws goes on to the caller.
    for (const auto& [command, subcommand] : commands) {
        if (subcommand.app->parsed()) {
            result.command = command;
            subcommand.finish();
        }
    }
    return result;
}

}  // namespace toneprobe::cli
