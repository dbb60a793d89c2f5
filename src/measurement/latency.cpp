#include "latency.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "real_fft.hpp"

namespace toneprobe::measure {
namespace {

// Galois feedback masks of primitive polynomials, bit (t - 1) for each
// term x^t: order 14 is x^14 + x^13 + x^12 + x^2 + 1.
constexpr std::array<std::uint32_t, 9> kMlsMasks{
    0x240,    // 10: x^10 + x^7 + 1
    0x500,    // 11: x^11 + x^9 + 1
    0xE08,    // 12: x^12 + x^11 + x^10 + x^4 + 1
    0x1C80,   // 13: x^13 + x^12 + x^11 + x^8 + 1
    0x3802,   // 14: x^14 + x^13 + x^12 + x^2 + 1
    0x6000,   // 15: x^15 + x^14 + 1
    0xD008,   // 16: x^16 + x^15 + x^13 + x^4 + 1
    0x12000,  // 17: x^17 + x^14 + 1
    0x20400,  // 18: x^18 + x^11 + 1
};
constexpr unsigned kFirstMlsOrder = 10;

// Blocks are at least this long, and at least four times the reference's
// power of two, so that most of each block's lags are new.
constexpr std::size_t kMinBlockLength = std::size_t{1} << 16;

// The strongest lag among 0 ... lags - 1 and its neighbours' values, and
// the sum of squares of every value, each seen once in lag order.
class PeakSearch {
public:
    explicit PeakSearch(std::size_t lags) : lags_(lags) {}

    void see(std::ptrdiff_t lag, double value) {
        sumSquares_ += value * value;
        if (awaitingRight_) {
            right_ = value;
            awaitingRight_ = false;
        }
        if (lag >= 0 && static_cast<std::size_t>(lag) < lags_ && (lag == 0 || std::abs(value) > std::abs(peak_))) {
            best_ = static_cast<std::size_t>(lag);
            peak_ = value;
            left_ = previous_;
            awaitingRight_ = true;
        }
        previous_ = value;
    }

    std::size_t best() const { return best_; }
    double peak() const { return peak_; }  // the value at best(), with its sign
    double left() const { return left_; }
    double right() const { return right_; }
    double sum_squares() const { return sumSquares_; }

private:
    std::size_t lags_;
    std::size_t best_ = 0;
    double peak_ = 0;
    double left_ = 0;
    double right_ = 0;
    double previous_ = 0;
    double sumSquares_ = 0;
    bool awaitingRight_ = false;
};

}  // namespace

std::vector<std::int16_t> maximum_length_sequence(unsigned order, std::int16_t amplitude) {
    if (order < kFirstMlsOrder || order >= kFirstMlsOrder + kMlsMasks.size() || amplitude <= 0) {
        throw std::invalid_argument("maximum-length sequence: the order must be 10 to 18 and the amplitude above 0");
    }
    const std::uint32_t mask = kMlsMasks[order - kFirstMlsOrder];
    std::vector<std::int16_t> sequence((std::size_t{1} << order) - 1);
    std::uint32_t state = 1;
    for (std::int16_t& value : sequence) {
        const bool bit = (state & 1u) != 0;
        value = bit ? amplitude : static_cast<std::int16_t>(-amplitude);
        state >>= 1;
        if (bit) {
            state ^= mask;
        }
    }
    return sequence;
}

std::optional<Delay> find_delay(std::span<const std::int16_t> reference, std::span<const std::int16_t> recording,
                                std::uint32_t sampleRate) {
    if (sampleRate == 0) {
        throw std::invalid_argument("find_delay: the sample rate must be above 0");
    }
    if (reference.empty() || recording.size() < reference.size()) {
        return std::nullopt;
    }
    // The correlation c[lag] = sum reference[n] recording[n + lag], zero
    // beyond the recording, at every lag where the two overlap,
    // -(M - 1) ... N - 1, by overlap-save: each block of L values of the
    // recording (M - 1 zeros put before it) gives L - M + 1 lags as the
    // inverse of its spectrum times the conjugate of the reference's.
    const std::size_t m = reference.size();
    const std::size_t n = recording.size();
    const std::size_t allLags = n + m - 1;
    const std::size_t length = std::max<std::size_t>(
        8, std::min(std::bit_ceil(allLags), std::max(kMinBlockLength, 4 * std::bit_ceil(m))));
    const detail::RealTransform transform(length);
    const std::size_t half = length / 2;
    std::vector<double> refRe(half + 1);
    std::vector<double> refIm(half + 1);
    transform.forward(reference, 0, refRe.data(), refIm.data());
    std::vector<double> re(half + 1);
    std::vector<double> im(half + 1);
    const std::size_t lagsPerBlock = length - m + 1;
    const std::size_t lags = n - m + 1;
    PeakSearch search(lags);
    for (std::size_t first = 0; first < allLags; first += lagsPerBlock) {
        // The block holds padded[first ... first + L - 1], padded[i] = recording[i - (M - 1)].
        const std::size_t from = first < m - 1 ? 0 : first - (m - 1);
        const std::size_t at = first < m - 1 ? m - 1 - first : 0;
        const std::size_t count = std::min(n - std::min(n, from), length - at);
        transform.forward(recording.subspan(std::min(n, from), count), at, re.data(), im.data());
        for (std::size_t b = 0; b <= half; ++b) {
            const double xr = re[b], xi = im[b];
            re[b] = xr * refRe[b] + xi * refIm[b];  // X conj R
            im[b] = xi * refRe[b] - xr * refIm[b];
        }
        transform.inverse(re.data(), im.data());
        const std::size_t blockLags = std::min(lagsPerBlock, allLags - first);
        for (std::size_t j = 0; j < blockLags; ++j) {
            const double value = j % 2 == 0 ? re[j / 2] : -im[j / 2];
            search.see(static_cast<std::ptrdiff_t>(first + j) - static_cast<std::ptrdiff_t>(m - 1), value);
        }
    }

    const std::size_t best = search.best();
    const double peak = std::abs(search.peak());
    // Over bit_ceil(N + M) lags, the zeros of a circular correlation that
    // long included, as the clarity has always been measured.
    const double rms =
        std::sqrt(search.sum_squares() / static_cast<double>(std::bit_ceil(recording.size() + reference.size())));
    if (!(peak > 0) || peak < kMinDelayClarity * rms) {
        return std::nullopt;
    }
    Delay delay;
    delay.samples = best;
    delay.clarity = peak / rms;
    delay.inverted = search.peak() < 0;
    double shift = 0;
    if (best > 0 && best + 1 < lags) {
        const double left = std::abs(search.left());
        const double right = std::abs(search.right());
        const double curvature = left - 2.0 * peak + right;
        shift = curvature < 0 ? std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
    }
    delay.refined_samples = static_cast<double>(best) + shift;
    delay.seconds = delay.refined_samples / sampleRate;
    return delay;
}

}  // namespace toneprobe::measure
