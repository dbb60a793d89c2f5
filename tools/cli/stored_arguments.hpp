// A stored run's judging arguments read again, by the same command line
// that first read them, so that `recheck` judges its kept recording as the
// run was judged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "store.hpp"

namespace toneprobe::cli {

// The arguments `run` keeps, `toneprobe <command>`'s; throws ToolError
// ("recheck: <kind> ID keeps no settings <command> can read<note>; ...")
// when they are not a list of strings.
std::vector<std::string> stored_arguments(const store::RunRecord& run, std::string_view kind,
                                          std::string_view command, std::string_view note);

// `toneprobe <command> ARGUMENTS... RECORDING` parsed; throws ToolError when
// this toneprobe does not take them as that command.
CommandLine parse_stored(const store::RunRecord& run, std::string_view kind, std::string_view command,
                         Command expected, std::vector<std::string> arguments);

}  // namespace toneprobe::cli
