// The output formats behind make_run_report.
#pragma once

#include <memory>

#include "report.hpp"

namespace toneprobe::cli {

std::unique_ptr<RunReport> make_text_report(bool batch);  // batch: several inputs
std::unique_ptr<RunReport> make_json_report();
std::unique_ptr<RunReport> make_json_lines_report();
std::unique_ptr<RunReport> make_csv_report();

}  // namespace toneprobe::cli
