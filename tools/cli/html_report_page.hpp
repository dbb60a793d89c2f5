// The report as one HTML page that needs nothing else: its style sheet
// (with a print style) inline, its charts inline SVG, no script, no link,
// no image, no font to fetch.  Every stored string on it is escaped.
#pragma once

#include <string>

#include "html_report_data.hpp"

namespace toneprobe::cli {

// `generatedAt`: when, in the store's UTC form; `version`: the tool's.
std::string html_report_page(const ReportData& data, const std::string& generatedAt, const std::string& version);

}  // namespace toneprobe::cli
