/*
 * Turns the options of a live command into the same settings and input description that the
 * reports take for a file, and supplies the steps around a recording. live_setup comes first,
 * because live_session builds its check session from the InputDescription filled there. The other
 * functions size the ring, keep the samples on disk and carry the stream's fault counters into the
 * report or into an error message.
 */
#include "live_run.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "test_plan.hpp"
#include "tool_error.hpp"
#include "wav_format.hpp"

namespace toneprobe::cli {

LiveSetup live_setup(const LiveStreamOptions& options, const std::string& command) {
    LiveSetup setup;
    if (!options.planPath.empty()) {
        // The plan and the given options must both be in `settings` before channel_plans,
        // selection, requirement and device are called below, as those calls draw on them. The
        // plan's text is kept too, so that a store can hold the bytes that were read.
        setup.settings.plan = read_test_plan(options.planPath, &setup.planText);
    }
    setup.settings.given = options.given;
    InputDescription& input = setup.input;
    input.name = command + " recording";
    sources::StreamInfo stream;
    stream.name = input.name;
    stream.format = "live";
    stream.encoding = "16-bit PCM";
    stream.sample_rate = options.rate;
    stream.channels = options.channels;
    // The description gets a copy of the stream, so a later change, such as the frame count
    // run_loopback declares, has to be made through input.stream.
    input.stream = stream;
    input.plans = setup.settings.channel_plans(options.channels, input.name);
    input.selection = setup.settings.selection();
    input.requirement = setup.settings.requirement();
    input.device = setup.settings.device();
    input.started = true;
    return setup;
}

std::size_t ring_frames(const LiveStreamOptions& options) {
    // Zero stands for "not asked": at 48000 Hz it gives 96000 frames.
    return options.ringFrames > 0 ? options.ringFrames : 2 * static_cast<std::size_t>(options.rate);
}

std::string save_recording(const std::string& dir, const std::string& command, std::uint32_t rate,
                           unsigned channels, std::span<const std::int16_t> samples) {
    std::error_code error;
    // A directory that already exists is no error here; only a failure to make it sets `error`.
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw ToolError(fmt::format("{}: --save {}: {}", command, dir, error.message()));
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same `now` as the seconds, so both parts of the name belong to one instant;
    // the name pads them to three digits, 7 becoming 007.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    // The samples are interleaved, so 96000 of them in 2 channels are 48000 frames. `channels`
    // must not be 0.
    std::string bytes = wav_header(channels, rate, samples.size() / channels);
    append_pcm16(samples, bytes);
    return write_new_file(dir, fmt::format("{}-{}.{:03}Z", command, stamp, milliseconds), ".wav", bytes,
                          "recording");
}

std::string stream_fault_message(const std::string& command, const devices::StreamFaults& faults) {
    return fmt::format("{}: the tool's own stream lost samples ({} input overflows, {} output underflows, {} frames "
                       "the ring had no room for); the recording is incomplete through no fault of the device",
                       command, faults.input_overflows, faults.output_underflows, faults.ring_lost_frames);
}

void record_faults(LiveFacts& facts, const devices::StreamFaults& faults, std::size_t ringFrames) {
    facts.inputOverflows = faults.input_overflows;
    facts.outputUnderflows = faults.output_underflows;
    facts.ringLostFrames = faults.ring_lost_frames;
    facts.ringFrames = ringFrames;
}

measure::CheckSession live_session(const InputDescription& input) {
    // input.stream must be set, as live_setup does; it is dereferenced without a test.
    return measure::CheckSession(input.stream->sample_rate, input.stream->channels, input.plans, input.selection,
                                 input.requirement, true);
}

}  // namespace toneprobe::cli
