#include "sine_fit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "phasor.hpp"

namespace toneprobe::measure::detail {
namespace {

constexpr std::size_t kIterations = 5;
constexpr double kLargestStepBins = 0.25;
constexpr double kConvergedStepBins = 1e-5;  // a step this small ends the iterations
constexpr double kNearestNeighbourBins = 0.5;
constexpr double kSmallestPivot = 0x1p-40;  // of the scaled equations, whose diagonal is 1
constexpr std::size_t kMaxUnknowns = 1 + 3 * kMaxSinusoids;  // the constant, two amplitudes and a bin each

// e^(2 pi i bin n / 4096) for every n as high[n / 64] * low[n % 64]: two
// short tables, so that no angle grows large and the error stays within a
// few units in the last place.
class PhasorTable {
public:
    explicit PhasorTable(double bin) {
        for (std::size_t r = 0; r < kSplit; ++r) {
            low_[r] = unit_phasor(bin * static_cast<double>(r) / static_cast<double>(kFrameLength));
            high_[r] = unit_phasor(bin * static_cast<double>(r) / static_cast<double>(kSplit));
        }
    }
    PhasorTable() = default;
    Phasor at(std::size_t n) const { return high_[n / kSplit] * low_[n % kSplit]; }

private:
    static constexpr std::size_t kSplit = 64;  // 64 * 64 = 4096
    std::array<Phasor, kSplit> low_{};
    std::array<Phasor, kSplit> high_{};
};

// The normal equations J^T W J d = J^T W e of one pass, W the periodic Hann
// window (so that strong components far from the tone, a hum near DC say,
// do not pull its fit through the rectangular window's side lobes), J's
// columns ordered as the constant, then each sinusoid's cos and sin, then
// (when frequencies move) each sinusoid's derivative by its bin.
struct NormalEquations {
    std::size_t unknowns = 0;
    std::array<std::array<double, kMaxUnknowns>, kMaxUnknowns> matrix{};
    std::array<double, kMaxUnknowns> rhs{};
};

// One pass over the frame for k sinusoids, the unknowns' count known when
// compiled so that the sums unroll.
template <std::size_t k, bool withBins>
NormalEquations accumulate(std::span<const double, kFrameLength> x, const SineFit& fit) {
    constexpr std::size_t kUnknowns = 1 + 2 * k + (withBins ? k : 0);
    std::array<PhasorTable, k> tables;
    for (std::size_t s = 0; s < k; ++s) {
        tables[s] = PhasorTable(fit.sinusoids[s].bin);
    }
    const double radiansPerBinSample = 2.0 * std::numbers::pi / static_cast<double>(kFrameLength);
    const PhasorTable hann(1.0);
    std::array<double, kUnknowns * (kUnknowns + 1) / 2> upper{};  // row by row, j >= i
    std::array<double, kUnknowns> rhs{};
    std::array<double, kUnknowns> row{};
    row[0] = 1.0;
    for (std::size_t n = 0; n < kFrameLength; ++n) {
        double model = fit.constant;
        for (std::size_t s = 0; s < k; ++s) {
            const Phasor p = tables[s].at(n);
            const Sinusoid& sinusoid = fit.sinusoids[s];
            row[1 + 2 * s] = p.cos;
            row[2 + 2 * s] = p.sin;
            model += sinusoid.in_phase * p.cos + sinusoid.quadrature * p.sin;
            if constexpr (withBins) {
                const double scale = radiansPerBinSample * static_cast<double>(n);
                row[1 + 2 * k + s] = scale * (sinusoid.quadrature * p.cos - sinusoid.in_phase * p.sin);
            }
        }
        const double error = x[n] - model;
        const double weight = 0.5 - 0.5 * hann.at(n).cos;
        std::size_t entry = 0;
        for (std::size_t i = 0; i < kUnknowns; ++i) {
            const double weighted = weight * row[i];
            for (std::size_t j = i; j < kUnknowns; ++j) {
                upper[entry++] += weighted * row[j];
            }
            rhs[i] += weighted * error;
        }
    }
    NormalEquations eq;
    eq.unknowns = kUnknowns;
    std::size_t entry = 0;
    for (std::size_t i = 0; i < kUnknowns; ++i) {
        for (std::size_t j = i; j < kUnknowns; ++j) {
            eq.matrix[i][j] = upper[entry];
            eq.matrix[j][i] = upper[entry++];
        }
        eq.rhs[i] = rhs[i];
    }
    return eq;
}

template <bool withBins>
NormalEquations accumulate(std::span<const double, kFrameLength> x, const SineFit& fit) {
    switch (fit.count) {
        case 1:
            return accumulate<1, withBins>(x, fit);
        case 2:
            return accumulate<2, withBins>(x, fit);
        default:
            return accumulate<kMaxSinusoids, withBins>(x, fit);
    }
}

// Solves the equations in place, leaving the solution in rhs: each unknown
// scaled so that its diagonal entry is 1, then Gaussian elimination with
// partial pivoting.  False when an unknown has no column (a zero diagonal)
// or a pivot is too small for the solution to mean anything.
bool solve(NormalEquations& eq) {
    const std::size_t size = eq.unknowns;
    auto& a = eq.matrix;
    auto& b = eq.rhs;
    std::array<double, kMaxUnknowns> scale{};
    for (std::size_t i = 0; i < size; ++i) {
        if (!(a[i][i] > 0.0)) {
            return false;
        }
        scale[i] = 1.0 / std::sqrt(a[i][i]);
    }
    for (std::size_t i = 0; i < size; ++i) {
        for (std::size_t j = 0; j < size; ++j) {
            a[i][j] *= scale[i] * scale[j];
        }
        b[i] *= scale[i];
    }
    for (std::size_t column = 0; column < size; ++column) {
        std::size_t pivot = column;
        for (std::size_t r = column + 1; r < size; ++r) {
            if (std::fabs(a[r][column]) > std::fabs(a[pivot][column])) {
                pivot = r;
            }
        }
        if (!(std::fabs(a[pivot][column]) > kSmallestPivot)) {
            return false;
        }
        std::swap(a[pivot], a[column]);
        std::swap(b[pivot], b[column]);
        for (std::size_t r = column + 1; r < size; ++r) {
            const double factor = a[r][column] / a[column][column];
            for (std::size_t c = column; c < size; ++c) {
                a[r][c] -= factor * a[column][c];
            }
            b[r] -= factor * b[column];
        }
    }
    for (std::size_t i = size; i-- > 0;) {
        double sum = b[i];
        for (std::size_t c = i + 1; c < size; ++c) {
            sum -= a[i][c] * b[c];
        }
        b[i] = sum / a[i][i];
    }
    for (std::size_t i = 0; i < size; ++i) {
        b[i] *= scale[i];
    }
    return true;
}

// Adds the solved steps to the fit: false (and the fit unchanged) when the
// equations were singular.  `moved` is the largest step of a bin.
bool step(std::span<const double, kFrameLength> x, std::span<const double> startBins, SineFit& fit, bool withBins,
          double& moved) {
    NormalEquations eq = withBins ? accumulate<true>(x, fit) : accumulate<false>(x, fit);
    if (!solve(eq)) {
        return false;
    }
    const std::size_t k = fit.count;
    fit.constant += eq.rhs[0];
    for (std::size_t s = 0; s < k; ++s) {
        fit.sinusoids[s].in_phase += eq.rhs[1 + 2 * s];
        fit.sinusoids[s].quadrature += eq.rhs[2 + 2 * s];
    }
    moved = 0.0;
    if (withBins) {
        for (std::size_t s = 0; s < k; ++s) {
            const double binStep = std::clamp(eq.rhs[1 + 2 * k + s], -kLargestStepBins, kLargestStepBins);
            fit.sinusoids[s].bin += binStep;
            moved = std::max(moved, std::fabs(binStep));
        }
        const double tone = fit.sinusoids[0].bin;
        for (std::size_t s = 1; s < k; ++s) {
            double& bin = fit.sinusoids[s].bin;
            bin = startBins[s] > tone ? std::max(bin, tone + kNearestNeighbourBins)
                                      : std::min(bin, tone - kNearestNeighbourBins);
        }
    }
    return true;
}

}  // namespace

SineFit fit_sinusoids(std::span<const double, kFrameLength> x, std::span<const double> startBins) {
    SineFit fit;
    fit.count = std::min(startBins.size(), kMaxSinusoids);
    for (std::size_t s = 0; s < fit.count; ++s) {
        fit.sinusoids[s].bin = startBins[s];
    }
    double moved = 0.0;
    if (!step(x, startBins, fit, false, moved)) {
        return fit;
    }
    for (std::size_t i = 0; i < kIterations; ++i) {
        if (!step(x, startBins, fit, true, moved)) {
            break;
        }
        if (moved < kConvergedStepBins) {
            return fit;  // the step's own error, about its square, is far below what the figures read
        }
    }
    // The amplitudes at the final bins, the bins' last steps taken into account.
    const SineFit last = fit;
    for (Sinusoid& s : fit.sinusoids) {
        s.in_phase = 0.0;
        s.quadrature = 0.0;
    }
    fit.constant = 0.0;
    if (!step(x, startBins, fit, false, moved)) {
        return last;
    }
    return fit;
}

void subtract_tone(std::span<const double, kFrameLength> x, const SineFit& fit,
                   std::span<double, kFrameLength> residual) {
    const PhasorTable table(fit.sinusoids[0].bin);
    const Sinusoid& tone = fit.sinusoids[0];
    for (std::size_t n = 0; n < kFrameLength; ++n) {
        const Phasor p = table.at(n);
        residual[n] = x[n] - fit.constant - (tone.in_phase * p.cos + tone.quadrature * p.sin);
    }
}

}  // namespace toneprobe::measure::detail
