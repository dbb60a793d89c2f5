// The fixed vocabulary of reasons a frame or a file fails for.  Every front
// end (the tool's text, JSON and CSV, the Python package) prints these names
// as they stand; adding a reason is a schema change.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace toneprobe::measure {

// In the order reports list them: guards first, then the checks, then what
// only a whole file can fail for; then a swept response's own guard and
// checks (silent and clipped serve it too).
enum class Reason : std::uint8_t {
    Silent,              // guard: level_dbfs below the minimum level
    Clipped,             // guard: samples on a 16-bit rail
    InvalidSamples,      // guard: samples the source had no value for
    NoTone,              // guard: the strongest peak does not stand out of the noise
    Frequency,           // check: the library's FreqCheck failed
    FrequencyTolerance,  // check: frequency_hz further from the target than the tolerance
    Magnitude,           // check: the library's MagnitudeCheck failed
    Thd,                 // check: thd_db above its maximum
    Snr,                 // check: snr_db below its minimum
    Level,               // check: level_dbfs outside its range
    NoFrames,            // file: not one frame could be analysed
    Glitch,              // file: a glitch or dropout interrupted the tone (when looked for)
    NoGlitchSearch,      // file: glitches were asked for, but a channel's tone could not be searched
    NoSweep,             // response guard: the stimulus is not in the recording
    ResponseHigh,        // response check: a point above the mask's upper curve
    ResponseLow,         // response check: a point below the mask's lower curve
    ThdCurve,            // response check: a point's thd_db above its limit curve
    Hohd,                // response check: a point's hohd_db above its limit curve
    Polarity,            // response check: the path's polarity is not the one expected
};

struct ReasonInfo {
    Reason reason;
    std::string_view name;     // as printed: "no_tone"
    std::string_view meaning;  // one line for --help and docs/cli.md
};

inline constexpr std::array<ReasonInfo, 19> kReasons{{
    {Reason::Silent, "silent", "the frame's level is below the minimum level (--min-level-dbfs, default -60 dBFS)"},
    {Reason::Clipped, "clipped", "samples sit on a 16-bit rail (-32768 or 32767): the signal is clipped"},
    {Reason::InvalidSamples, "invalid_samples",
     "samples had no value (NaN or infinite floats under --convert) and were read as 0"},
    {Reason::NoTone, "no_tone", "no tone stands out of the noise: the strongest peak is less than 15 dB above it"},
    {Reason::Frequency, "frequency", "FreqCheck failed: the library's frequency is not within 5% of --expect"},
    {Reason::FrequencyTolerance, "frequency_tolerance",
     "frequency_hz is further from --expect than --tolerance"},
    {Reason::Magnitude, "magnitude",
     "MagnitudeCheck failed: the fundamental's power is not between --low and --high, or a harmonic is not "
     "40 dB down"},
    {Reason::Thd, "thd", "thd_db is above --max-thd-db"},
    {Reason::Snr, "snr", "snr_db is below --min-snr-db"},
    {Reason::Level, "level", "level_dbfs is outside --level-dbfs MIN:MAX"},
    {Reason::NoFrames, "no_frames", "the file holds no frame that could be analysed"},
    {Reason::Glitch, "glitch",
     "a glitch or dropout interrupted the tone: zeros, gap, amplitude_drop, phase_jump or click (--glitches)"},
    {Reason::NoGlitchSearch, "no_glitch_search",
     "glitches were asked for (--glitches), but a channel held no steady tone they could be looked for in"},
    {Reason::NoSweep, "no_sweep",
     "the sweep is not in the recording: its correlation peak is less than 10 times the RMS"},
    {Reason::ResponseHigh, "response_high", "response_db is above the mask's upper curve at some point"},
    {Reason::ResponseLow, "response_low", "response_db is below the mask's lower curve at some point"},
    {Reason::ThdCurve, "thd_curve", "thd_db is above the mask's THD limit curve at some point"},
    {Reason::Hohd, "hohd", "hohd_db (harmonics 10 and up) is above the mask's limit curve at some point"},
    {Reason::Polarity, "polarity", "the path's polarity is not the expected one"},
}};

constexpr std::string_view reason_name(Reason reason) { return kReasons[static_cast<std::size_t>(reason)].name; }

// A set of reasons, iterated in vocabulary order.  No allocation, so a
// result record that holds one stays a plain value.
class ReasonSet {
public:
    constexpr void add(Reason reason) { bits_ |= bit(reason); }
    constexpr void add(ReasonSet other) { bits_ |= other.bits_; }
    constexpr bool has(Reason reason) const { return (bits_ & bit(reason)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool operator==(const ReasonSet&) const = default;

    // Calls f(Reason) for each member, in vocabulary order.
    template <typename F>
    constexpr void for_each(F&& f) const {
        for (const ReasonInfo& info : kReasons) {
            if (has(info.reason)) {
                f(info.reason);
            }
        }
    }

private:
    static constexpr std::uint32_t bit(Reason reason) { return 1u << static_cast<unsigned>(reason); }
    std::uint32_t bits_ = 0;
};

}  // namespace toneprobe::measure
