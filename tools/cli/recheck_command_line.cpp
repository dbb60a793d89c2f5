/*
 * Declares the recheck subcommand: a store location and a run id, both required, are parsed
 * straight into the caller's RecheckOptions, which must therefore outlive parsing. The location is
 * taken as plain text here, with no check that it names a store.
 */
#include "recheck_options.hpp"

#include "subcommands.hpp"

namespace toneprobe::cli {

Subcommand add_recheck_command(CLI::App& tool, RecheckOptions& options) {
    CLI::App* recheck =
        tool.add_subcommand("recheck", "Judge a stored run's kept recording again and compare it, bit for bit");
    recheck
        ->add_option("--store", options.location,
                     "The store: a SQLite file, or a postgresql:// URL without a password "
                     "(libpq reads it from PGPASSWORD, ~/.pgpass or a service file)")
        ->type_name("PATH|URL")
        ->required();
    recheck->add_option("run", options.runId, "The run's id, as `toneprobe runs` lists it")
        ->type_name("RUN_ID")
        ->required();
    recheck->footer(
        "Judges the run's kept recording (analyze --keep-recordings) again with the plan and the settings its "
        "record keeps, and compares every figure, bit for bit, and every verdict with the stored ones. Exit "
        "status: 0 the same, 1 different, 2 it cannot be judged again (no such run, no kept recording, or one "
        "that no longer has its recorded SHA-256).");
    // Nothing is left to check after parsing, as the parser itself insists on both values.
    return {recheck, [] {}};
}

}  // namespace toneprobe::cli
