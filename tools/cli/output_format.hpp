// The forms a command prints its results in.
#pragma once

namespace toneprobe::cli {

enum class OutputFormat { Text, Json, Jsonl, Csv };

}  // namespace toneprobe::cli
