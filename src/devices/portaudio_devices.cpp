/*
 * Turns PortAudio's device tables and error codes into DeviceInfo records and DeviceError
 * exceptions. A PortAudioSession has to be alive around the listing and choosing of devices, as
 * these query the initialised library. choose_device() resolves a request to the default device,
 * an index or a name, in that order.
 */
#include "portaudio_devices.hpp"

#include <algorithm>
#include <charconv>

#include <portaudio.h>

namespace toneprobe::devices {
namespace {

DeviceInfo describe(int index) {
    // The index must be one PortAudio currently knows, from 0 to below its device count or a
    // default it reported, because the result is used without a check.
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    DeviceInfo device;
    device.index = index;
    device.name = info->name != nullptr ? info->name : "";
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    device.host_api = api != nullptr && api->name != nullptr ? api->name : "";
    device.max_input_channels = info->maxInputChannels;
    device.max_output_channels = info->maxOutputChannels;
    device.default_sample_rate = info->defaultSampleRate;
    device.default_input = index == Pa_GetDefaultInputDevice();
    device.default_output = index == Pa_GetDefaultOutputDevice();
    return device;
}

}  // namespace

std::string portaudio_error_text(int error) {
    std::string text = Pa_GetErrorText(error);
    // This code only says that the host API failed, so the host's own message is appended when
    // there is one.
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0') {
            text += std::string(": ") + host->errorText;
        }
    }
    return text;
}

PortAudioSession::PortAudioSession() {
    const PaError error = Pa_Initialize();
    // Throwing here skips the destructor, so Pa_Terminate() runs only after an initialisation that
    // succeeded, as PortAudio requires.
    if (error != paNoError) {
        throw DeviceError("cannot start PortAudio: " + portaudio_error_text(error));
    }
}

PortAudioSession::~PortAudioSession() { Pa_Terminate(); }

std::vector<DeviceInfo> list_devices() {
    const int count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code; zero is valid and gives an empty list.
    if (count < 0) {
        throw DeviceError("cannot list the audio devices: " + portaudio_error_text(count));
    }
    std::vector<DeviceInfo> devices;
    for (int i = 0; i < count; ++i) {
        devices.push_back(describe(i));
    }
    return devices;
}

DeviceInfo choose_device(const std::string& wanted, Direction direction) {
    const char* what = direction == Direction::Input ? "input" : "output";
    const auto usable = [direction](const DeviceInfo& d) {
        return (direction == Direction::Input ? d.max_input_channels : d.max_output_channels) > 0;
    };
    if (wanted.empty()) {
        const int index = direction == Direction::Input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        if (index == paNoDevice) {
            throw DeviceError(std::string("there is no default ") + what + " device (see toneprobe devices)");
        }
        return describe(index);
    }
    const std::vector<DeviceInfo> devices = list_devices();
    int index = -1;
    const auto [end, error] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), index);
    // Only text that is a number to its last character is taken as an index: "2" means device 2,
    // while "2i2" stops at the "i" and is looked up as a name. Digits too large for an int also
    // fall through to the names. The list is in PortAudio's index order, so the number is a direct
    // position in it.
    if (error == std::errc() && end == wanted.data() + wanted.size()) {
        if (index < 0 || index >= static_cast<int>(devices.size()) || !usable(devices[static_cast<std::size_t>(index)])) {
            throw DeviceError("there is no " + std::string(what) + " device " + wanted + " (see toneprobe devices)");
        }
        return devices[static_cast<std::size_t>(index)];
    }
    std::vector<DeviceInfo> matches;
    for (const DeviceInfo& d : devices) {
        if (usable(d) && d.name.find(wanted) != std::string::npos) {
            matches.push_back(d);
        }
    }
    // A name given whole wins over the names that merely hold it.
    const auto whole = std::find_if(matches.begin(), matches.end(), [&](const DeviceInfo& d) { return d.name == wanted; });
    // With "USB" and "USB Mic" present, "USB" picks the first although both match, while "US" is
    // refused as ambiguous. If several devices bear the exact name, the one with the lowest index
    // is taken.
    if (whole != matches.end()) {
        return *whole;
    }
    if (matches.size() != 1) {
        throw DeviceError(std::string(matches.empty() ? "no " : "several ") + what + " devices are named '" + wanted +
                          "' (see toneprobe devices)");
    }
    return matches.front();
}

}  // namespace toneprobe::devices
