/*
 * Binds the run store's command-line options to plain option records: where runs go for analyze,
 * what `runs` lists and in which form, and which spool `store sync` delivers. The command
 * functions add a subcommand to the tool's app and return it with a finishing step, to be called
 * after the parse, because the bound fields hold no user input before then. CLI11 writes through
 * the references it is given here, so the option records must outlive the parse.
 */
#include "store_options.hpp"

#include <memory>

#include <fmt/format.h>

#include "command_line_options.hpp"
#include "display_text.hpp"
#include "subcommands.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// `runs` and `store sync` pass `required` as true, so CLI11 itself refuses them without a store.
// analyze passes false, and its `location` is then left as it was when the option is absent.
void add_location(CLI::App& app, std::string& location, bool required) {
    CLI::Option* option = app.add_option("--store", location,
                                         "The store: a SQLite file, or a postgresql:// URL without a password "
                                         "(libpq reads it from PGPASSWORD, ~/.pgpass or a service file)")
                              ->type_name("PATH|URL");
    if (required) {
        option->required();
    }
}

void add_spool(CLI::App& app, std::string& spoolDir) {
    app.add_option("--spool", spoolDir,
                   "Where runs that could not be stored wait for `toneprobe store sync` (default "
                   "$XDG_STATE_HOME/toneprobe/spool, else ~/.local/state/toneprobe/spool)")
        ->type_name("DIR");
}


// Only binds: the two format flags land in `flags`, and finish_runs turns them into one
// OutputFormat later.
void add_runs(CLI::App& runs, RunsOptions& options, OutputFlags& flags) {
    add_location(runs, options.location, true);
    runs.add_option("--unit", options.filter.unit, "Only the runs of this unit")->type_name("SERIAL");
    runs.add_option("--station", options.filter.station, "Only the runs of this station")->type_name("NAME");
    runs.add_option("--plan", options.filter.plan, "Only the runs of this plan: its name or its SHA-256")
        ->type_name("NAME|SHA256");
    runs.add_option("--since", options.filter.since,
                    "Only the runs from this UTC time on: 2026-12-25, 2026-12-25T14:00, ...")
        ->type_name("TIME");
    runs.add_flag("--failed", options.filter.failedOnly, "Only the runs that did not pass");
    auto* jsonFlag = runs.add_flag("--json", flags.json, "Print one JSON document");
    // CLI11 applies an exclusion in both directions, so `--csv --json` fails the parse in either
    // order and output_format is not asked to choose between them.
    runs.add_flag("--csv", flags.csv, "Print CSV, one row a run")->excludes(jsonFlag);
    runs.footer("The runs, newest first.");
}

void add_store_sync(CLI::App& sync, SyncOptions& options) {
    add_location(sync, options.location, true);
    add_spool(sync, options.spoolDir);
    sync.footer(
        "Delivers the runs that analyze spooled when the store failed, each once: a run leaves the spool only "
        "after the store has committed it, and a run already there is not added again. A run the store refuses "
        "stays in the spool, named on a line of stderr, the others are still delivered, and the exit status is 2.");
}

// Must run after the parse. --since is bound as a bare string, so CLI11 takes whatever text is
// given and its form is checked here.
void finish_runs(RunsOptions& options, const OutputFlags& flags) {
    options.output = output_format(flags);
    check_since("runs", options.filter.since);
}

}  // namespace

void add_store_options(CLI::App& analyze, StoreOptions& options) {
    add_location(analyze, options.location, false);
    add_spool(analyze, options.spoolDir);
    analyze
        .add_option("--keep-recordings", options.keepDir,
                    "Keep each input in DIR under its SHA-256, never replacing a kept file, and name it in the "
                    "run's record, so that `toneprobe recheck` can judge it again")
        ->type_name("DIR");
    analyze.add_option("--unit", options.unit, "The unit's serial, kept with the run in the store")->type_name("SERIAL");
    analyze.add_option("--station", options.station, "The test station, kept with the run")->type_name("NAME");
    analyze.add_option("--fixture", options.fixture, "The fixture, kept with the run")->type_name("NAME");
    analyze.add_option("--operator", options.operatorName, "Who ran it, kept with the run")->type_name("NAME");
}

Subcommand add_runs_command(CLI::App& tool, RunsOptions& options) {
    CLI::App* runs = tool.add_subcommand("runs", "List the runs a store keeps, newest first");
    // The parse writes into the flags after this function has returned, so they live on the heap;
    // the copy of the pointer in the finishing step keeps them alive. A local OutputFlags would
    // leave CLI11 with dangling references.
    auto flags = std::make_shared<OutputFlags>();
    add_runs(*runs, options, *flags);
    return {runs, [&options, flags] { finish_runs(options, *flags); }};
}

Subcommand add_store_command(CLI::App& tool, SyncOptions& options) {
    CLI::App* store = tool.add_subcommand("store", "Look after a store: sync delivers the spooled runs");
    // `toneprobe store` alone is a usage error: exactly one subcommand must follow.
    store->require_subcommand(1);
    CLI::App* sync = store->add_subcommand("sync", "Deliver the runs that could not be stored, each once");
    add_store_sync(*sync, options);
    // Returns the parent, not `sync`; CLI11 counts both as given when `store sync` is parsed. The
    // finishing step is empty because both options are strings used as they stand.
    return {store, [] {}};
}

}  // namespace toneprobe::cli
