/*
 * Rebuilds a stored run's command line from its saved settings: stored_arguments unpacks them into
 * strings, and parse_stored puts the command before them and the recording after them and gives
 * the result to the ordinary parser.
 */
#include "stored_arguments.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "display_text.hpp"
#include "report_fields.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

std::vector<std::string> stored_arguments(const store::RunRecord& run, std::string_view kind,
                                          std::string_view command, std::string_view note) {
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // array; empty settings become null. Both so meet the refusal below. An empty array passes, as
    // a run judged without options.
    const Json settings = Json::parse(run.settings.empty() ? std::string("null") : run.settings, nullptr, false);
    if (!settings.is_array() ||
        !std::all_of(settings.begin(), settings.end(), [](const Json& a) { return a.is_string(); })) {
        throw ToolError(fmt::format("recheck: {} {} keeps no settings {} can read{}; it cannot be judged again", kind,
                                    escape_name(run.id), command, note));
    }
    std::vector<std::string> arguments;
    for (const Json& argument : settings) {
        arguments.push_back(argument.get<std::string>());
    }
    return arguments;
}

CommandLine parse_stored(const store::RunRecord& run, std::string_view kind, std::string_view command,
                         Command expected, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"toneprobe", std::string(command)});
    arguments.push_back(run.recordingPath);
    // The pointers lead into the strings of `arguments`, so that vector must not change from here
    // on. The closing null is not counted in the size passed.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    CommandLine line = parse_command_line(static_cast<int>(arguments.size()), argv.data());
    // An exit status means the parser stopped early, on an error or a request such as help, so
    // there is nothing to judge with.
    if (line.exitStatus || line.command != expected) {
        throw ToolError(fmt::format("recheck: {} {}: this toneprobe does not take its stored settings", kind,
                                    escape_name(run.id)));
    }
    return line;
}

}  // namespace toneprobe::cli
