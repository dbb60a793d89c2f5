// Setting values as people write them, read and checked in one place: the
// command line, test plans and the Python package (which hands each number
// on as the text the command line would get) take and refuse the same
// values, in the same words.  The parsers return nothing for text they
// cannot read; the *_problem functions say what is wrong, and the caller
// says which option or key it was.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "limits.hpp"
#include "tally.hpp"

namespace toneprobe::measure {

std::optional<Requirement> parse_requirement(std::string_view text);  // "all", "95", "95%"
std::optional<Tolerance> parse_tolerance(std::string_view text);      // "2", "2Hz", "1%"
std::optional<std::pair<double, double>> parse_level_range(std::string_view text);  // "-30:-3", min <= max

// Two finite numbers A:B ("2:-40", "0.5:20"), checked no further.
std::optional<std::pair<double, double>> parse_number_pair(std::string_view text);

// A fraction of an octave, 1/N: "1/24" or "24", N up to four digits (0:
// none, where that means anything); checked no further.
std::optional<unsigned> parse_octave_fraction(std::string_view text);

// What the text of a requirement, a tolerance and a level range must be.
inline constexpr std::string_view kRequirementWords = "all or a percentage above 0 and up to 100";
inline constexpr std::string_view kToleranceWords = "a tolerance in Hz (2, 2Hz) or percent (1%)";
inline constexpr std::string_view kLevelRangeWords = "a level range MIN:MAX in dBFS, MIN not above MAX";
inline constexpr std::string_view kHzRangeWords = "a range F1:F2 in Hz";
inline constexpr std::string_view kOctaveFractionWords = "a fraction of an octave such as 1/24";

// A finite number and nothing else ("1e3" yes, "1k", "", "nan" no).
std::optional<double> parse_number(std::string_view text);

// Decimal digits only, from `least` to `most`.
struct WholeRange {
    std::uint64_t least = 0;
    std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
};

// A finite number above `least` (or from it) and up to `most`.
struct NumberRange {
    double least = 0;
    double most = 0;
    bool least_included = false;
};

// Empty when `text` is in `range`, else the problem:
// "'0' is not a whole number from 1 to 4294967295",
// "'-1' is not a whole number of 0 or more",
// "'500' is not a number above -400 and up to 400".
std::string whole_number_problem(std::string_view text, WholeRange range);
std::string number_problem(std::string_view text, NumberRange range);

// The ranges of the analysis settings.
inline constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
inline constexpr WholeRange kExpectHzRange{1, kMaxU32};
inline constexpr WholeRange kPowerLimitRange{0, kMaxU32};                                  // low, high
inline constexpr NumberRange kDecibelLimitRange{-400, 400, false};                         // THD, SNR, min level
inline constexpr WholeRange kOffsetRange{0, std::numeric_limits<std::uint64_t>::max()};   // samples
inline constexpr NumberRange kSkipSecondsRange{0, 1e9, true};
inline constexpr WholeRange kHopRange{1, std::numeric_limits<std::uint64_t>::max()};      // samples
inline constexpr WholeRange kFrameCountRange{1, std::numeric_limits<std::uint64_t>::max()};
inline constexpr WholeRange kSampleRateRange{1, std::numeric_limits<int>::max()};         // Hz
inline constexpr unsigned kMaxChannels = 1024;                                             // libsndfile's limit
inline constexpr WholeRange kChannelIndexRange{0, kMaxChannels - 1};
inline constexpr WholeRange kChannelCountRange{1, kMaxChannels};

}  // namespace toneprobe::measure
