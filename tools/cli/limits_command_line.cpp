/*
 * Registers the `limits` subcommand and ties each option to a field of the caller's LimitsOptions.
 * Parsing fills those fields directly; the callback in the returned Subcommand then completes the
 * recording options, which needs the parsed values. The options object is held by reference
 * throughout, so it must outlive both the parse and that callback.
 */
#include "limits_options.hpp"

#include "response_command_line.hpp"
#include "command_line_options.hpp"
#include "setting_values.hpp"
#include "subcommands.hpp"

namespace toneprobe::cli {

Subcommand add_limits_command(CLI::App& tool, LimitsOptions& options) {
    CLI::App* limits = tool.add_subcommand(
        "limits", "Derive a response mask from recordings of known-good units and write it as a plan");
    add_recording_options(*limits, options.recordings);
    // By the footer's formula the defaults of 3 and 1 dB give a half-width of 1.5 dB where the
    // units' deviation is 0.5 dB, but 1 dB where it is 0.2 dB, since 0.6 falls under the floor.
    limits->add_option("-k,--sigmas", options.k, "Standard deviations of the units either side of their mean")
        ->type_name("K")
        ->check(real_number(0, 100, true))
        ->capture_default_str();
    limits->add_option("--floor-db", options.floorDb, "The least half-width of every curve, in dB")
        ->type_name("DB")
        ->check(real_number(0, 400, true))
        ->capture_default_str();
    // No default is captured here: an empty optional is what stands for an absolute mask.
    limits->add_option("--reference-hz", options.referenceHz,
                       "Normalise each unit to 0 dB here and write a floating mask (default: absolute)")
        ->type_name("HZ")
        ->check(real_number(0, 1e9, false));
    limits->add_option("-o,--output", options.out, "The plan to write (TOML; - for standard output)")
        ->type_name("PLAN.toml")
        ->required();
    limits->footer(
        "Reads each recording's response as `response` does and writes a plan whose [response] table holds the "
        "stimulus, the grid and the mask: at every point the units' mean response plus and minus max(K s, "
        "floor), s their sample standard deviation, and THD and HOHD limit curves at their mean plus the same. "
        "A recording the guards stop (silent, clipped, no_sweep) is no golden unit: the run ends with status 2 "
        "and writes nothing.");
    return {limits, [limits, &options] { finish_recording_options(*limits, options.recordings); }};
}

}  // namespace toneprobe::cli
