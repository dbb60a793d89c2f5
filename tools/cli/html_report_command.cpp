// `toneprobe report`: a store's runs as one self-contained HTML page.
#include <fmt/format.h>

#include "byte_files.hpp"
#include "commands.hpp"
#include "display_text.hpp"
#include "html_report_page.hpp"
#include "run_reader.hpp"
#include "store.hpp"
#include "tool_error.hpp"
#include "version.hpp"

namespace toneprobe::cli {

int run_report(const ReportOptions& options) {
    ReportData data;
    try {
        const std::unique_ptr<store::RunReader> reader = store::open_run_reader(options.location);
        data = gather_report_data(*reader, options.location, options.filter);
    } catch (const store::StoreError& error) {
        throw ToolError(fmt::format("report: {}", escape_name(error.what())));
    }
    // The store file is never the one written over.
    InputFiles inputs;
    if (!store::is_postgresql_location(options.location)) {
        inputs.add(options.location);
    }
    write_all_bytes(options.outPath, html_report_page(data, store::utc_now(), version_string()), "report", inputs);
    return kExitPass;
}

}  // namespace toneprobe::cli
