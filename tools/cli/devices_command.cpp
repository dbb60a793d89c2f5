// `toneprobe devices`: the audio devices PortAudio sees.
#include <cstdio>

#include <fmt/format.h>

#include "commands.hpp"
#include "ordered_output.hpp"
#include "portaudio_devices.hpp"
#include "report_fields.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

// The whole text is built before any of it is written, so a listing that fails prints nothing on
// standard output and reaches the caller as a ToolError.
int run_devices(bool json) {
    std::vector<devices::DeviceInfo> list;
    try {
        // The session must be open while the devices are listed; it ends with this block, while
        // `list` lives on outside it.
        const devices::PortAudioSession session;
        list = devices::list_devices();
    } catch (const devices::DeviceError& error) {
        throw ToolError(std::string("devices: ") + error.what());
    }
    std::string out;
    if (json) {
        Json array = Json::array();
        for (const devices::DeviceInfo& d : list) {
            array.push_back({{"index", d.index},
                             {"name", d.name},
                             {"host_api", d.host_api},
                             {"input_channels", d.max_input_channels},
                             {"output_channels", d.max_output_channels},
                             {"default_sample_rate", d.default_sample_rate},
                             {"default_input", d.default_input},
                             {"default_output", d.default_output}});
        }
        // With no devices the array is empty and the document otherwise the same.
        out = dump_line({{"schema_version", kSchemaVersion}, {"devices", array}}) + '\n';
    } else {
        // The header and the rows use the same widths, so change them together. The name comes
        // last, unpadded, so that its length moves no other column.
        out = fmt::format("{:>5}  {:<8} {:>3} {:>3} {:>8}  {}\n", "index", "host API", "in", "out", "rate", "name");
        for (const devices::DeviceInfo& d : list) {
            const std::string mark = d.default_input && d.default_output ? " (default input and output)"
                                     : d.default_input                  ? " (default input)"
                                     : d.default_output                 ? " (default output)"
                                                                        : "";
            out += fmt::format("{:>5}  {:<8} {:>3} {:>3} {:>8.0f}  {}{}\n", d.index, d.host_api, d.max_input_channels,
                               d.max_output_channels, d.default_sample_rate, d.name, mark);
        }
        // The header line is already in `out`, so an empty list prints both lines.
        if (list.empty()) {
            out += "no audio devices\n";
        }
    }
    // The output is a single part, number 0.
    OrderedOutput output(1);
    output.write(0, out);
    output.finish(0);
    return kExitPass;
}

}  // namespace toneprobe::cli
