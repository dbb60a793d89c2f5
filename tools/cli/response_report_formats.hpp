// The output formats behind make_response_report.
#pragma once

#include <memory>

#include "response_report.hpp"

namespace toneprobe::cli {

// `batch` adds the closing count of recordings and a line for a recording in error; the other
// formats take no such switch.
std::unique_ptr<ResponseReport> make_response_text_report(bool batch);
std::unique_ptr<ResponseReport> make_response_json_report();
std::unique_ptr<ResponseReport> make_response_json_lines_report();
std::unique_ptr<ResponseReport> make_response_csv_report();

}  // namespace toneprobe::cli
