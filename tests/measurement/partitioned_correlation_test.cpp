// The partitioned correlation against the sum it stands for, c[n] = sum
// y[n + k] h[k], computed directly: lags before the samples and past them,
// a kernel that is not a whole number of parts, parts weighted to nothing,
// and counts that end inside a block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "partitioned_correlation.hpp"

namespace toneprobe::measure::detail {
namespace {

// Repeatable full-range samples: the unsigned seed wraps modulo 2^32, and its top 16 bits, 0 to
// 65535, less 32768 span -32768 to 32767.
std::vector<std::int16_t> noise(std::size_t length, std::uint32_t seed) {
    std::vector<std::int16_t> samples(length);
    for (std::int16_t& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) - 32768);
    }
    return samples;
}

// The reference value for one lag. Samples outside y count as 0, so a lag with no overlap gives
// exactly 0; the index is signed because lags may be negative.
double direct(const std::vector<std::int16_t>& y, const std::vector<double>& h, std::int64_t lag) {
    double sum = 0;
    for (std::size_t k = 0; k < h.size(); ++k) {
        const std::int64_t at = lag + static_cast<std::int64_t>(k);
        if (at >= 0 && at < static_cast<std::int64_t>(y.size())) {
            sum += y[static_cast<std::size_t>(at)] * h[k];
        }
    }
    return sum;
}

TEST(PartitionedCorrelation, IsTheDirectSumAtEveryLag) {
    struct Case {
        const char* name;
        std::size_t samples, kernel, partition;
        std::int64_t first;
        std::size_t count;
        std::size_t zeroUpTo;  // the kernel's first samples set to 0
    };
    // With 500 samples and a kernel of 64, the 437 lags are just those of full overlap. In the
    // second row 300 is four parts of 64 and 44 over, and lags -350 to 1149 run past the overlap
    // (-299 to 999) at both ends. In the last, 130 zeros cover four parts of 32 and two values of
    // the fifth.
    const Case cases[] = {
        {"one part", 500, 64, 64, 0, 437, 0},
        {"parts and a partial one", 1000, 300, 64, -350, 1500, 0},
        {"kernel longer than the samples", 200, 700, 128, -700, 1000, 0},
        {"leading parts weighted to nothing", 900, 400, 32, -100, 777, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int16_t> y = noise(c.samples, 7);
        std::vector<double> h(c.kernel);
        for (std::size_t k = 0; k < h.size(); ++k) {
            const double x = static_cast<double>(k);
            h[k] = k < c.zeroUpTo ? 0.0 : std::sin(0.37 * x) * (1.0 + 0.01 * x);
        }
        const PartitionedCorrelator correlator(h.size(), c.partition);
        // Filled with -1 so that a lag left unwritten does not pass for a 0.
        std::vector<double> out(c.count, -1.0);
        correlator.correlate(y, c.first, c.count,
                             [&](std::size_t from, std::span<double> part) {
                                 for (std::size_t i = 0; i < part.size(); ++i) {
                                     // The last part can reach past the kernel's end, where the
                                     // weights must be 0.
                                     part[i] = from + i < h.size() ? h[from + i] : 0.0;
                                 }
                             },
                             out.data());
        // The tolerance scales with the case's largest sum, since a lag whose own sum is 0 would
        // otherwise allow no rounding.
        double largest = 0;
        for (std::size_t i = 0; i < c.count; ++i) {
            largest = std::max(largest, std::fabs(direct(y, h, c.first + static_cast<std::int64_t>(i))));
        }
        for (std::size_t i = 0; i < c.count; ++i) {
            const std::int64_t lag = c.first + static_cast<std::int64_t>(i);
            ASSERT_NEAR(out[i], direct(y, h, lag), 1e-12 * largest) << lag;
        }
    }
}

}  // namespace
}  // namespace toneprobe::measure::detail
