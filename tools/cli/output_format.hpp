// How a command prints its results.
#pragma once

namespace toneprobe::cli {

enum class OutputFormat { Text, Json, Jsonl, Csv };

}  // namespace toneprobe::cli
