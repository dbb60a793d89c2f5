// `toneprobe report`'s options.
#include "report_options.hpp"

#include "command_line_options.hpp"
#include "subcommands.hpp"

namespace toneprobe::cli {

// CLI11 binds each option to a member of `options` and fills it when the command line is parsed,
// and the returned closure keeps a reference too. The caller's object must therefore outlive both
// the parse and the closure's call.
Subcommand add_report_command(CLI::App& tool, ReportOptions& options) {
    CLI::App* report = tool.add_subcommand("report", "Write a store's runs as one HTML page: yields, failing units, "
                                                     "control charts");
    // Required, as is --output: parsing fails without them, so later code need not handle a
    // missing store or file.
    report->add_option("--store", options.location,
                       "The store: a SQLite file, or a postgresql:// URL without a password "
                       "(libpq reads it from PGPASSWORD, ~/.pgpass or a service file)")
        ->type_name("PATH|URL")
        ->required();
    report->add_option("--unit", options.filter.unit, "Only the runs of this unit")->type_name("SERIAL");
    report->add_option("--station", options.filter.station, "Only the runs of this station")->type_name("NAME");
    report->add_option("--plan", options.filter.plan, "Only the runs of this plan: its name or its SHA-256")
        ->type_name("NAME|SHA256");
    report->add_option("--since", options.filter.since,
                       "Only the runs from this UTC time on: 2026-12-25, 2026-12-25T14:00, ...")
        ->type_name("TIME");
    // A flag takes no value: giving it sets failedOnly.
    report->add_flag("--failed", options.filter.failedOnly, "Only the runs that did not pass");
    report->add_option("-o,--output", options.outPath, "The HTML file to write (-: standard output)")
        ->type_name("FILE")
        ->required();
    report->footer(
        "One self-contained HTML page: yield by plan, station and day; the units, failing first, with their "
        "reasons; for every figure the stored plan sets limits on, a histogram and an individuals and moving-range "
        "chart with Cpk and Ppk; latency and glitch counts over time.");
    // The check is handed back rather than run here, because filter.since has no value from the
    // command line until CLI11 has parsed it.
    return {report, [&options] { check_since("report", options.filter.since); }};
}

}  // namespace toneprobe::cli
