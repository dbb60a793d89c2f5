/*
 * Adds the `devices` subcommand, its --json flag bound to the caller's bool, with a finish step
 * that does nothing.
 */
#include <CLI/CLI.hpp>

#include "subcommands.hpp"

namespace toneprobe::cli {

Subcommand add_devices_command(CLI::App& tool, bool& json) {
    CLI::App* devices = tool.add_subcommand("devices", "List the audio devices: host API, channels, default rate");
    devices->add_flag("--json", json, "Print them as one JSON document");
    return {devices, [] {}};
}

}  // namespace toneprobe::cli
