// The audio devices PortAudio sees, and the one PortAudio session a
// process needs while it uses them.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace toneprobe::devices {

// A device or stream that cannot be used; the message is one line.
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// PortAudio initialised for as long as it lives (Pa_Initialize and
// Pa_Terminate); one at a time.
class PortAudioSession {
public:
    PortAudioSession();  // throws DeviceError
    ~PortAudioSession();
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;
};

struct DeviceInfo {
    int index = 0;  // PortAudio's device index
    std::string name;
    std::string host_api;
    int max_input_channels = 0;
    int max_output_channels = 0;
    double default_sample_rate = 0;
    bool default_input = false;   // the default host API's default input
    bool default_output = false;  // and output
};

// PortAudio's text for an error code, with the host API's own message
// where PortAudio has one.
std::string portaudio_error_text(int error);

// Needs a live session.
std::vector<DeviceInfo> list_devices();

enum class Direction { Input, Output };

// The device the user asked for: `wanted` is its index, or a part of its
// name, and it has channels in that direction; the default device when
// `wanted` is empty.  Throws DeviceError when there is none or the name fits
// several.
DeviceInfo choose_device(const std::string& wanted, Direction direction);

}  // namespace toneprobe::devices
