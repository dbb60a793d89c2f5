#include "response.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "band_mask.hpp"
#include "partitioned_correlation.hpp"
#include "partitioned_deconvolution.hpp"
#include "portable_math.hpp"
#include "real_fft.hpp"

namespace toneprobe::measure {
namespace {

using detail::band_mask;
using detail::cos_turns;
using detail::portable_atan2;
using detail::portable_exp;
using detail::portable_exp2;
using detail::portable_log;
using detail::portable_log10;
using detail::RealTransform;

constexpr std::size_t kMinCorrelationBlock = std::size_t{1} << 16;
// A sweep whose search would transform more than this many points at once
// takes the long-sweep path (partitioned_deconvolution.hpp) instead.
constexpr std::size_t kLongestWholeStretch = std::size_t{1} << 20;
constexpr double kRegularisation = 1e-10;
constexpr std::size_t kNoiseFrame = 4096;
constexpr double kMaxDrift = 2e-3;
// A drift estimate this close to 0 is taken as none: player and recorder on
// one clock are the common case, and the estimate's own spread on a 1 s
// sweep is about 0.5 ppm, which uncorrected costs a degree of phase at most
// where a false correction of that size would cost several at 16 kHz.
constexpr double kDriftDeadband = 2e-6;
constexpr std::size_t kMinHarmonicWindow = 32;
constexpr double kHarmonicEdgeResolutions = 3;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double db_of_power(double ratio) { return 10.0 * portable_log10(ratio); }

// A spectrum of a real sequence of length N: bins 0 ... N/2.
struct Spectrum {
    std::vector<double> re;
    std::vector<double> im;
    double bin_hz = 0;  // R / N

    std::size_t bins() const { return re.size(); }
};

// The transforms of the lengths used, each made once.
class Transforms {
public:
    const RealTransform& of(std::size_t length) {
        auto found = made_.find(length);
        if (found == made_.end()) {
            // A longer one's tables serve a shorter one.
            auto made = made_.empty() || made_.rbegin()->first < length
                            ? std::make_unique<RealTransform>(length)
                            : std::make_unique<RealTransform>(length, *made_.rbegin()->second);
            found = made_.emplace(length, std::move(made)).first;
        }
        return *found->second;
    }

    void clear() { made_.clear(); }
    // Lets go of every length but one.
    void keep_only(std::size_t length) { std::erase_if(made_, [&](const auto& made) { return made.first != length; }); }
    // Lets go of the lengths above one, once that one is made.
    void keep_up_to(std::size_t length) {
        of(length);
        std::erase_if(made_, [&](const auto& made) { return made.first > length; });
    }

private:
    std::map<std::size_t, std::unique_ptr<RealTransform>> made_;
};

template <typename Sample>
Spectrum forward(Transforms& transforms, std::span<const Sample> values, std::size_t length, double rate) {
    Spectrum spectrum;
    spectrum.re.resize(length / 2 + 1);
    spectrum.im.resize(length / 2 + 1);
    spectrum.bin_hz = rate / static_cast<double>(length);
    transforms.of(length).forward(values, 0, spectrum.re.data(), spectrum.im.data());
    return spectrum;
}

// A deconvolved sequence, indexed as the kept recording: either a whole
// real sequence of length N, circular, held in the two arrays its spectrum
// was in (as RealTransform::inverse leaves it), divided by N: value 2j is
// re[j], value 2j + 1 is -im[j]; or the stretches of it the long-sweep
// path computes.
class Sequence {
public:
    Sequence() = default;
    Sequence(std::vector<double> re, std::vector<double> im) : re_(std::move(re)), im_(std::move(im)) {}
    explicit Sequence(detail::DeconvolvedStretch stretch) : stretch_(std::move(stretch)) {}

    // The whole sequence's length (of the first form).
    std::size_t size() const { return 2 * (re_.size() - 1); }

    double at(std::int64_t n) const {
        if (re_.empty()) {
            return stretch_.at(n);
        }
        const auto size = static_cast<std::int64_t>(2 * (re_.size() - 1));
        const auto i = static_cast<std::size_t>(n >= 0 && n < size ? n : (n % size + size) % size);
        return i % 2 == 0 ? re_[i / 2] : -im_[i / 2];
    }

private:
    std::vector<double> re_;
    std::vector<double> im_;
    detail::DeconvolvedStretch stretch_;
};

// The inverse of a spectrum (consumed) in place, divided by its length.
Sequence inverse_in_place(Transforms& transforms, Spectrum& spectrum) {
    const std::size_t length = 2 * (spectrum.bins() - 1);
    transforms.of(length).inverse(spectrum.re.data(), spectrum.im.data());
    const double scale = 1.0 / static_cast<double>(length);
    for (std::size_t j = 0; j < length / 2; ++j) {
        spectrum.re[j] *= scale;
        spectrum.im[j] *= scale;
    }
    Sequence sequence(std::move(spectrum.re), std::move(spectrum.im));
    spectrum = Spectrum{};
    return sequence;
}

// The same as an array.
std::vector<double> inverse(Transforms& transforms, Spectrum& spectrum) {
    const std::size_t length = 2 * (spectrum.bins() - 1);
    const Sequence sequence = inverse_in_place(transforms, spectrum);
    std::vector<double> values(length);
    for (std::size_t n = 0; n < values.size(); ++n) {
        values[n] = sequence.at(static_cast<std::int64_t>(n));
    }
    return values;
}

// Of a sequence of length N, read circularly, only samples -before ...
// after - 1 kept, indexed as the whole is (those before 0 from N - before);
// all of it when those reach round it.
class Stretch {
public:
    Stretch(const Sequence& whole, std::size_t before, std::size_t after)
        : size_(whole.size()),
          before_(before + after < whole.size() ? before : whole.size()),
          values_(before + after < whole.size() ? before + after : whole.size()) {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            values_[i] = whole.at(static_cast<std::int64_t>((i + size_ - before_) % size_));
        }
    }

    double at(std::int64_t n) const {
        const auto size = static_cast<std::int64_t>(size_);
        const auto i = static_cast<std::size_t>((n % size + size) % size);
        return values_[i >= size_ - before_ ? i - (size_ - before_) : before_ + i];
    }

private:
    std::size_t size_;
    std::size_t before_;
    std::vector<double> values_;
};

// A half-Hann ramp: 0 at x = 0, 1 at x = 1.
double ramp(double x) { return 0.5 - 0.5 * cos_turns(0.5 * x); }

// B at the bins of a spectrum, bin b at b times the bin's width: each
// roll-off's values made once, 1 between them, 0 beyond.
class BandLimit {
public:
    BandLimit(const SweepShape& shape, double binHz, std::size_t bins) {
        const auto hz = [&](std::size_t b) { return static_cast<double>(b) * binHz; };
        std::size_t b = 0;
        for (; b < bins && hz(b) < shape.f1_hz; ++b) {
            low_.push_back(band_mask(hz(b), shape.f1_hz, shape.f2_hz));
        }
        while (b < bins && hz(b) <= shape.f2_hz) {
            ++b;
        }
        highFrom_ = b;
        for (; b < bins; ++b) {
            const double mask = band_mask(hz(b), shape.f1_hz, shape.f2_hz);
            if (!(mask > 0)) {
                break;
            }
            high_.push_back(mask);
        }
    }

    double operator[](std::size_t b) const {
        if (b < low_.size()) {
            return low_[b];
        }
        if (b < highFrom_) {
            return 1.0;
        }
        return b - highFrom_ < high_.size() ? high_[b - highFrom_] : 0.0;
    }

private:
    std::vector<double> low_;  // bins 0 ... below F1
    std::size_t highFrom_ = 0;  // the first bin above F2
    std::vector<double> high_;  // from there to the last above 0
};

// A complex value.
struct Complex {
    double re = 0;
    double im = 0;
    double power() const { return re * re + im * im; }
};

Complex operator*(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// a and b weighted (1 - t) and t: a spectrum read between two bins.
Complex between(Complex a, Complex b, double t) {
    return {(1.0 - t) * a.re + t * b.re, (1.0 - t) * a.im + t * b.im};
}
Complex operator/(Complex a, Complex b) {
    const double power = b.power();
    return {(a.re * b.re + a.im * b.im) / power, (a.im * b.re - a.re * b.im) / power};
}

// The spectrum at hz: linear interpolation between bins, or with smoothing,
// the mean over the bins from hz 2^(-1/(2S)) to hz 2^(1/(2S)) (the mean of
// the complex values and of the powers).
struct Reading {
    Complex value;
    double power = 0;
};

Reading read(const Spectrum& spectrum, double hz, unsigned smoothing) {
    const double position = hz / spectrum.bin_hz;
    const auto last = static_cast<double>(spectrum.bins() - 1);
    if (smoothing > 0) {
        const double half = 0.5 / smoothing;
        const auto from = static_cast<std::size_t>(std::ceil(position * portable_exp2(-half)));
        const auto to = static_cast<std::size_t>(std::min(last, std::floor(position * portable_exp2(half))));
        if (from <= to) {
            Reading reading;
            for (std::size_t b = from; b <= to; ++b) {
                reading.value.re += spectrum.re[b];
                reading.value.im += spectrum.im[b];
                reading.power += spectrum.re[b] * spectrum.re[b] + spectrum.im[b] * spectrum.im[b];
            }
            const double count = static_cast<double>(to - from + 1);
            reading.value.re /= count;
            reading.value.im /= count;
            reading.power /= count;
            return reading;
        }
    }
    const double clamped = std::min(position, last);
    const auto below = static_cast<std::size_t>(std::min(std::floor(clamped), last - 1));
    const double t = clamped - static_cast<double>(below);
    Reading reading;
    reading.value = between({spectrum.re[below], spectrum.im[below]},
                            {spectrum.re[below + 1], spectrum.im[below + 1]}, t);
    reading.power = reading.value.power();
    return reading;
}

// W, the linear window's reading of the stimulus itself, as the band's
// edges are put right with it: whole, or on the long path only its bins
// below 4 F1 and above F2 2^(-1/12) (where its fades and the
// window's cut of the band's ringing take it from 1), in single precision,
// and 1 between: the whole reading would be a third spectrum of the linear
// window's length held at once.
class StimulusReading {
public:
    explicit StimulusReading(Spectrum whole) : whole_(std::move(whole)) {}
    StimulusReading(const Spectrum& whole, const SweepShape& shape)
        : edgesOnly_(true), binHz_(whole.bin_hz), bins_(whole.bins()) {
        const auto last = static_cast<double>(bins_ - 1);
        lowEnd_ = static_cast<std::size_t>(std::min(last, std::ceil(4.0 * shape.f1_hz / binHz_)));
        const double highHz = shape.f2_hz * portable_exp2(-1.0 / 12.0);
        highFrom_ = std::max(lowEnd_, static_cast<std::size_t>(std::min(last, std::floor(highHz / binHz_))));
        for (std::size_t b = 0; b < bins_; ++b) {
            if (b < lowEnd_ || b >= highFrom_) {
                re_.push_back(static_cast<float>(whole.re[b]));
                im_.push_back(static_cast<float>(whole.im[b]));
            }
        }
    }

    Complex bin(std::size_t b) const {
        if (!edgesOnly_) {
            return {whole_.re[b], whole_.im[b]};
        }
        if (b >= lowEnd_ && b < highFrom_) {
            return {1.0, 0.0};
        }
        const std::size_t i = b < lowEnd_ ? b : b - (highFrom_ - lowEnd_);
        return {static_cast<double>(re_[i]), static_cast<double>(im_[i])};
    }

    // At hz, between bins as read() reads them.
    Complex at(double hz) const {
        if (!edgesOnly_) {
            return read(whole_, hz, 0).value;
        }
        const double position = hz / binHz_;
        const auto last = static_cast<double>(bins_ - 1);
        const double clamped = std::min(position, last);
        const auto below = static_cast<std::size_t>(std::min(std::floor(clamped), last - 1));
        const double t = clamped - static_cast<double>(below);
        return between(bin(below), bin(below + 1), t);
    }

private:
    bool edgesOnly_ = false;
    Spectrum whole_;
    double binHz_ = 0;
    std::size_t bins_ = 0;
    std::size_t lowEnd_ = 0;    // bins 0 ... lowEnd_ - 1 kept
    std::size_t highFrom_ = 0;  // and highFrom_ on
    std::vector<float> re_;
    std::vector<float> im_;
};

// The linear response's spectrum h put right at the band's edges.  The band
// limit B's impulse response rings for long near F1 (and near F2 when its
// roll-off meets Nyquist), longer than the window holds, so the window
// reads B as W (its reading of the stimulus itself) and a path's H as
// H B - H_e (B - W): what it cuts is that ringing, as the path passed it,
// H_e = H at the nearer edge (F1 below the band's geometric middle, F2
// above), itself H_e = h / W there.  So H = (h + H_e (B - W)) / B where B is
// above 0, 0 where it is 0: the stimulus itself reads 1 throughout, and a
// path rolled off at the edge keeps its own reading.  The long path's W
// falls short within the band too, near F1 and F2, by the fades its inverse
// filter leaves in (a weighting of the path's response, not a cut of
// ringing): with `divideWithinBand` H = h / W from F1 to F2, which the
// formula above meets at both edges and which does not carry the edge's
// noise, lifted by 1 / W there, into the frequencies the fades only dim.
void restore_band_edges(Spectrum& h, const StimulusReading& w, const SweepShape& shape, bool divideWithinBand) {
    const auto edge = [&](double hz) { return read(h, hz, 0).value / w.at(hz); };
    const Complex low = edge(shape.f1_hz);
    const Complex high = edge(shape.f2_hz);
    const double middle = std::sqrt(shape.f1_hz * shape.f2_hz);
    for (std::size_t b = 0; b < h.bins(); ++b) {
        const double hz = static_cast<double>(b) * h.bin_hz;
        const double mask = band_mask(hz, shape.f1_hz, shape.f2_hz);
        if (!(mask > 0)) {
            h.re[b] = 0;
            h.im[b] = 0;
            continue;
        }
        if (divideWithinBand && hz >= shape.f1_hz && hz <= shape.f2_hz) {
            const Complex ratio = Complex{h.re[b], h.im[b]} / w.bin(b);
            h.re[b] = ratio.re;
            h.im[b] = ratio.im;
            continue;
        }
        const Complex wb = w.bin(b);
        const Complex cut = (hz < middle ? low : high) * Complex{mask - wb.re, -wb.im};
        h.re[b] = (h.re[b] + cut.re) / mask;
        h.im[b] = (h.im[b] + cut.im) / mask;
    }
}

// Drift moves the sweep's fade-out against where the inverse filter expects
// it: near F2 the linear reading is H X_d / X (through the window, whose
// smoothing is narrow against the fade's 1/24 octave), X_d the sweep as the
// drifted recorder hears it.  Both are transformed over the sweep's last
// quarter octave, its first two thirds rising as a half-Hann so that the
// cut leaves no ripple near F2, one after the other; from F2 2^(-1/12) to
// F2 the reading is put right by X / X_d less the drift's own phase there
// (which remove_drift takes out after), read between the short transform's
// bins.
void put_fade_out_right(Spectrum& h, double drift, const SweepShape& shape, Transforms& transforms) {
    const double rate = static_cast<double>(shape.sample_rate);
    const double lr = shape.rate_l * rate;
    const double quarter = lr * std::numbers::ln2 / 4.0;
    const auto from = static_cast<std::size_t>(static_cast<double>(shape.sweep_samples) - quarter);
    const std::size_t span =
        static_cast<std::size_t>(static_cast<double>(shape.sweep_samples) * (1.0 + std::fabs(drift))) - from + 2;
    const std::size_t length = std::max<std::size_t>(256, std::bit_ceil(2 * span));
    const double low = shape.f2_hz * portable_exp2(-1.0 / 12.0);
    const double binHz = rate / static_cast<double>(length);
    const auto first = static_cast<std::size_t>(low / binHz);
    const auto last = std::min(length / 2, static_cast<std::size_t>(shape.f2_hz / binHz) + 1);
    const auto zone = [&](double heardDrift) {
        std::vector<double> samples(span);
        heard_sweep_part(shape, heardDrift, from, samples);
        const double rise = (2.0 / 3.0) * quarter;
        for (std::size_t i = 0; i < span && static_cast<double>(i) < rise; ++i) {
            samples[i] *= ramp(static_cast<double>(i) / rise);
        }
        Spectrum spectrum = forward(transforms, std::span<const double>(samples), length, rate);
        std::vector<Complex> values;
        for (std::size_t b = first; b <= last; ++b) {
            values.push_back({spectrum.re[b], spectrum.im[b]});
        }
        return values;
    };
    const std::vector<Complex> played = zone(0.0);
    const std::vector<Complex> heard = zone(drift);
    std::vector<Complex> correction;
    for (std::size_t i = 0; i < played.size(); ++i) {
        const double hz = static_cast<double>(first + i) * binHz;
        const detail::SineCosine turn =
            detail::sincos_turns(-drift * shape.rate_l * hz * portable_log(hz / shape.f1_hz));
        correction.push_back(played[i] / heard[i] * Complex{turn.cos, turn.sin});
    }
    for (std::size_t b = 1; b < h.bins(); ++b) {
        const double hz = static_cast<double>(b) * h.bin_hz;
        if (hz < low || hz > shape.f2_hz) {
            continue;
        }
        const double position = std::min(hz / binHz - static_cast<double>(first), static_cast<double>(correction.size() - 1));
        const auto below = std::min(static_cast<std::size_t>(position), correction.size() - 2);
        const double t = position - static_cast<double>(below);
        const Complex v = Complex{h.re[b], h.im[b]} * between(correction[below], correction[below + 1], t);
        h.re[b] = v.re;
        h.im[b] = v.im;
    }
}

// What one order's window owns: `before` samples before its position and
// `after` from it on.
struct Window {
    double position = 0;  // in the deconvolved sequence, circularly
    std::size_t before = 0;
    std::size_t after = 0;
};

// w over what a window owns: flat but for a half-Hann taper over the outer
// half of each side.
double window_weight(const Window& window, std::ptrdiff_t offset) {
    if (offset < 0) {
        const double half = 0.5 * static_cast<double>(window.before);
        const double fromEdge = static_cast<double>(offset) + static_cast<double>(window.before);
        return fromEdge < half ? ramp(fromEdge / half) : 1.0;
    }
    const double half = 0.5 * static_cast<double>(window.after);
    const double toEdge = static_cast<double>(window.after) - static_cast<double>(offset);
    return toEdge < half ? ramp(toEdge / half) : 1.0;
}

// The window's part of the deconvolved sequence, weighted, rotated so that
// its position is sample 0, zero-padded to `pad` times its length or more,
// transformed; and sum w^2.
// The length of a window's transform: `pad` times what it owns or more.
std::size_t window_length(const Window& window, std::size_t pad) {
    return std::max<std::size_t>(256, std::bit_ceil(pad * (window.before + window.after)));
}

template <typename Samples>  // Sequence or Stretch
Spectrum window_spectrum(Transforms& transforms, const Samples& deconvolved, const Window& window,
                         std::size_t pad, double rate, double* sumSquares) {
    const std::size_t length = window_length(window, pad);
    std::vector<double> rotated(length, 0.0);
    const auto centre = static_cast<std::ptrdiff_t>(std::llround(window.position));
    double squares = 0;
    for (std::ptrdiff_t offset = -static_cast<std::ptrdiff_t>(window.before);
         offset < static_cast<std::ptrdiff_t>(window.after); ++offset) {
        const double w = window_weight(window, offset);
        squares += w * w;
        const std::ptrdiff_t to = (offset + static_cast<std::ptrdiff_t>(length)) % static_cast<std::ptrdiff_t>(length);
        rotated[static_cast<std::size_t>(to)] = w * deconvolved.at(centre + offset);
    }
    if (sumSquares != nullptr) {
        *sumSquares = squares;
    }
    return forward(transforms, std::span<const double>(rotated), length, rate);
}

// The drift from the linear response's excess phase: its unwrapped phase
// less the minimum phase of its magnitude (by the folded real cepstrum),
// fitted with a + b f + c f ln(f / F1) + e F1 / f over 4 F1 ... F2 / 4 with
// weights 1 / f; drift = -c / (2 pi L), held to +/-2000 ppm, and 0 within
// 2 ppm of 0.  The last term takes up what the magnitude's error at the
// band's low edge (where the window resolves the least) does to the minimum
// phase above it, which falls as 1 / f there, as b f takes up the high
// edge's.
double drift_of(Transforms& transforms, const Spectrum& h, const SweepShape& shape) {
    const std::size_t bins = h.bins();
    const std::size_t length = 2 * (bins - 1);
    // ln |H| within the sweep's band (past its fades), held flat beyond.
    const double low = shape.f1_hz * portable_exp2(0.25);
    const double high = shape.f2_hz * portable_exp2(-1.0 / 24.0);
    const auto lowBin = std::min(bins - 1, static_cast<std::size_t>(std::ceil(low / h.bin_hz)));
    const auto highBin = std::max(lowBin, std::min(bins - 1, static_cast<std::size_t>(std::floor(high / h.bin_hz))));
    Spectrum cepstrum;
    cepstrum.re.resize(bins);
    cepstrum.im.assign(bins, 0.0);
    cepstrum.bin_hz = h.bin_hz;
    const double tiny = 1e-300;
    // Beyond the band, ln |H| goes on along a straight line in ln f, with
    // the slope of the band's outer third of an octave at each end.
    const auto log_magnitude = [&](std::size_t b) {
        return 0.5 * portable_log(std::max(tiny, h.re[b] * h.re[b] + h.im[b] * h.im[b]));
    };
    const auto slope_at = [&](std::size_t edge, std::size_t inner) {
        const double run = portable_log(static_cast<double>(inner) / static_cast<double>(edge));
        return run != 0 ? (log_magnitude(inner) - log_magnitude(edge)) / run : 0.0;
    };
    const std::size_t lowInner =
        std::min(highBin, static_cast<std::size_t>(std::ceil(static_cast<double>(lowBin) * portable_exp2(1.0 / 3))));
    const std::size_t highInner =
        std::max(lowBin, static_cast<std::size_t>(std::floor(static_cast<double>(highBin) * portable_exp2(-1.0 / 3))));
    const double lowSlope = slope_at(lowBin, lowInner);
    const double highSlope = slope_at(highBin, highInner);
    for (std::size_t b = 0; b < bins; ++b) {
        const double f = static_cast<double>(std::max<std::size_t>(b, 1));
        if (b < lowBin) {
            cepstrum.re[b] = log_magnitude(lowBin) + lowSlope * portable_log(f / static_cast<double>(lowBin));
        } else if (b > highBin) {
            cepstrum.re[b] = log_magnitude(highBin) + highSlope * portable_log(f / static_cast<double>(highBin));
        } else {
            cepstrum.re[b] = log_magnitude(b);
        }
    }
    std::vector<double> folded = inverse(transforms, cepstrum);
    for (std::size_t n = 1; n < length / 2; ++n) {
        folded[n] *= 2.0;
    }
    std::fill(folded.begin() + static_cast<std::ptrdiff_t>(length / 2 + 1), folded.end(), 0.0);
    const Spectrum minimum = forward(transforms, std::span<const double>(folded), length, h.bin_hz * static_cast<double>(length));

    // Normal equations of the weighted fit, basis 1, f, f ln(f / F1), F1 / f.
    constexpr int kTerms = 4;
    double a[kTerms][kTerms + 1] = {};  // the last column: the right-hand side
    const double fitLow = 4.0 * shape.f1_hz;
    const double fitHigh = shape.f2_hz / 4.0;
    double unwrapped = 0;
    double previous = 0;
    for (std::size_t b = 1; b < bins; ++b) {
        const double angle = portable_atan2(h.im[b], h.re[b]);
        double step = angle - previous;
        step -= 2.0 * std::numbers::pi * std::round(step / (2.0 * std::numbers::pi));
        unwrapped += step;
        previous = angle;
        const double hz = static_cast<double>(b) * h.bin_hz;
        if (hz < fitLow || hz > fitHigh) {
            continue;
        }
        const double excess = unwrapped - minimum.im[b];
        const double basis[kTerms + 1] = {1.0, hz, hz * portable_log(hz / shape.f1_hz), shape.f1_hz / hz, excess};
        const double weight = 1.0 / hz;
        for (int i = 0; i < kTerms; ++i) {
            for (int j = 0; j <= kTerms; ++j) {
                a[i][j] += weight * basis[i] * basis[j];
            }
        }
    }
    // Gaussian elimination with partial pivoting, then c, the third
    // coefficient, by back substitution.
    double coefficients[kTerms] = {};
    for (int column = 0; column < kTerms; ++column) {
        int pivot = column;
        for (int row = column + 1; row < kTerms; ++row) {
            pivot = std::fabs(a[row][column]) > std::fabs(a[pivot][column]) ? row : pivot;
        }
        if (!(std::fabs(a[pivot][column]) > 0)) {
            return 0.0;
        }
        std::swap(a[pivot], a[column]);
        for (int row = column + 1; row < kTerms; ++row) {
            const double factor = a[row][column] / a[column][column];
            for (int j = column; j <= kTerms; ++j) {
                a[row][j] -= factor * a[column][j];
            }
        }
    }
    for (int row = kTerms - 1; row >= 0; --row) {
        double sum = a[row][kTerms];
        for (int j = row + 1; j < kTerms; ++j) {
            sum -= a[row][j] * coefficients[j];
        }
        coefficients[row] = sum / a[row][row];
    }
    const double c = coefficients[2];
    const double drift = std::clamp(-c / (2.0 * std::numbers::pi * shape.rate_l), -kMaxDrift, kMaxDrift);
    return std::fabs(drift) < kDriftDeadband ? 0.0 : drift;
}

// The drift's group delay, (drift) L ln(f / F1), taken out of the linear
// response's phase: each bin turned by e^(2 pi i (drift) L f ln(f / F1)).
// Within the window the drift only delays each frequency by up to
// (drift) T, so the magnitude needs no correction.
void remove_drift(Spectrum& h, double drift, const SweepShape& shape) {
    for (std::size_t b = 1; b < h.bins(); ++b) {
        const double hz = static_cast<double>(b) * h.bin_hz;
        const detail::SineCosine turn = detail::sincos_turns(drift * shape.rate_l * hz * portable_log(hz / shape.f1_hz));
        const double re = h.re[b], im = h.im[b];
        h.re[b] = re * turn.cos - im * turn.sin;
        h.im[b] = re * turn.sin + im * turn.cos;
    }
}

// Moves a window's origin onto its strongest sample within `reach` of it:
// the window's spectrum h is turned by e^(2 pi i b s / N) for the shift s
// found, which is returned, with that sample's value in *peak.
std::ptrdiff_t recentre_on_peak(Transforms& transforms, Spectrum& h, std::size_t reach, double* peak) {
    Spectrum copy = h;
    const std::vector<double> values = inverse(transforms, copy);
    const std::size_t length = values.size();
    const auto at = [&](std::ptrdiff_t offset) {
        return values[static_cast<std::size_t>((offset + static_cast<std::ptrdiff_t>(length)) %
                                               static_cast<std::ptrdiff_t>(length))];
    };
    std::ptrdiff_t shift = 0;
    for (std::ptrdiff_t offset = -static_cast<std::ptrdiff_t>(reach); offset <= static_cast<std::ptrdiff_t>(reach);
         ++offset) {
        if (std::fabs(at(offset)) > std::fabs(at(shift))) {
            shift = offset;
        }
    }
    *peak = at(shift);
    const std::size_t steps = static_cast<std::size_t>((shift + static_cast<std::ptrdiff_t>(length)) %
                                                       static_cast<std::ptrdiff_t>(length));
    for (std::size_t b = 1; b < h.bins(); ++b) {
        // b s / N of a turn, exactly: its whole turns dropped in integers.
        const detail::SineCosine turn =
            detail::sincos_turns(static_cast<double>(b * steps % length) / static_cast<double>(length));
        const double re = h.re[b], im = h.im[b];
        h.re[b] = re * turn.cos - im * turn.sin;
        h.im[b] = re * turn.sin + im * turn.cos;
    }
    return shift;
}

}  // namespace

struct SweepAnalyser::State {
    SweepShape shape;
    ResponseSettings settings;
    std::size_t sweepLength = 0;  // M
    std::size_t block = 0;
    // The transforms, shared by the search and the analysis (the search's
    // length is the analysis's but for unusually long silences).
    Transforms transforms;
    const RealTransform* correlation = nullptr;
    // The spectrum of the sweep as the recorder hears it at no drift, at its
    // amplitude: the search's reference and the deconvolution's.
    std::vector<double> referenceRe;
    std::vector<double> referenceIm;
    std::vector<double> re;
    std::vector<double> im;
    // The long-sweep path's search instead: the sweep, as the reference is,
    // in single precision, correlated by partitions of P samples, P lags
    // at a time (block is then M + P - 1, the samples a block of lags reads).
    bool partitioned = false;
    std::unique_ptr<detail::PartitionedCorrelator> searcher;
    std::vector<float> sweepSamples;
    std::vector<double> lagValues;

    // The recording from windowStart on, and the lags searched so far.
    std::vector<std::int16_t> window;
    std::uint64_t windowStart = 0;
    std::uint64_t fed = 0;
    std::uint64_t nextLag = 0;
    double sumSquares = 0;
    std::uint64_t lagsSeen = 0;
    double best = 0;  // the strongest correlation, with its sign
    std::uint64_t bestLag = 0;
    bool found = false;

    // The recording around the best lag: from captureStart, captureWanted long.
    std::vector<std::int16_t> capture;
    std::uint64_t captureStart = 0;
    std::size_t captureWanted = 0;
    bool finished = false;

    std::size_t pre() const { return shape.lead_samples; }
    std::size_t post() const { return shape.tail_samples + sweepLength / 1000 + 16; }

    void fill_capture() {
        const std::uint64_t next = captureStart + capture.size();
        const std::uint64_t end = windowStart + window.size();
        if (!found || capture.size() >= captureWanted || next >= end || next < windowStart) {
            return;
        }
        const std::uint64_t until = std::min<std::uint64_t>(end, captureStart + captureWanted);
        capture.insert(capture.end(), window.begin() + static_cast<std::ptrdiff_t>(next - windowStart),
                       window.begin() + static_cast<std::ptrdiff_t>(until - windowStart));
    }

    // Correlates the lags nextLag ... nextLag + count - 1, count at most
    // block - M + 1, with the samples the window holds (zeros past them).
    void correlate(std::size_t count) {
        const std::size_t from = static_cast<std::size_t>(nextLag - windowStart);
        const std::size_t available = std::min(block, window.size() - from);
        const std::span<const std::int16_t> samples = std::span<const std::int16_t>(window).subspan(from, available);
        if (partitioned) {
            searcher->correlate(samples, 0, count, [&](std::size_t at, std::span<double> part) {
                for (std::size_t i = 0; i < part.size(); ++i) {
                    part[i] = at + i < sweepSamples.size() ? static_cast<double>(sweepSamples[at + i]) : 0.0;
                }
            }, lagValues.data());
        } else {
            correlation->forward(samples, 0, re.data(), im.data());
            for (std::size_t b = 0; b <= block / 2; ++b) {
                const double xr = re[b], xi = im[b];
                re[b] = xr * referenceRe[b] + xi * referenceIm[b];
                im[b] = xi * referenceRe[b] - xr * referenceIm[b];
            }
            correlation->inverse(re.data(), im.data());
        }
        std::uint64_t newBest = 0;
        bool improved = false;
        for (std::size_t j = 0; j < count; ++j) {
            const double value = partitioned ? lagValues[j] : j % 2 == 0 ? re[j / 2] : -im[j / 2];
            sumSquares += value * value;
            if (std::fabs(value) > std::fabs(best) || !found) {
                best = value;
                newBest = nextLag + j;
                found = true;
                improved = true;
            }
        }
        lagsSeen += count;
        if (improved) {
            bestLag = newBest;
            captureStart = bestLag - std::min<std::uint64_t>(bestLag, pre());
            captureWanted = static_cast<std::size_t>(bestLag - captureStart) + sweepLength + post();
            capture.clear();
            fill_capture();
        }
        nextLag += count;
    }

    void trim() {
        const std::uint64_t keepFrom = nextLag - std::min<std::uint64_t>(nextLag, pre());
        if (keepFrom > windowStart) {
            window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(keepFrom - windowStart));
            windowStart = keepFrom;
        }
    }

    SweepResponse analyse();
};

SweepAnalyser::SweepAnalyser(const SweepParameters& sweep, const ResponseSettings& settings)
    : state_(std::make_unique<State>()) {
    if (settings.resolution_per_octave == 0 || settings.resolution_per_octave > 96 ||
        settings.smoothing_per_octave > 96) {
        throw std::invalid_argument("response: the resolution must be 1/1 to 1/96 octave and the smoothing up to 1/96");
    }
    State& s = *state_;
    s.shape = sweep_shape(sweep);
    s.settings = settings;
    s.sweepLength = s.shape.sweep_samples;
    s.block = std::max(kMinCorrelationBlock, 2 * std::bit_ceil(s.sweepLength));
    s.partitioned = s.block > kLongestWholeStretch;
    if (s.partitioned) {
        const std::size_t part = detail::sweep_partition(s.shape);
        s.searcher = std::make_unique<detail::PartitionedCorrelator>(s.sweepLength, part);
        s.block = s.sweepLength + part - 1;
        s.lagValues.resize(part);
        s.sweepSamples.resize(s.sweepLength);
        std::vector<double> sweepPart(part);
        for (std::size_t from = 0; from < s.sweepLength; from += part) {
            heard_sweep_part(s.shape, 0.0, from, sweepPart);
            for (std::size_t i = 0; i < part && from + i < s.sweepLength; ++i) {
                s.sweepSamples[from + i] = static_cast<float>(s.shape.amplitude * sweepPart[i]);
            }
        }
        return;
    }
    s.correlation = &s.transforms.of(s.block);
    s.referenceRe.resize(s.block / 2 + 1);
    s.referenceIm.resize(s.block / 2 + 1);
    s.re.resize(s.block / 2 + 1);
    s.im.resize(s.block / 2 + 1);
    std::vector<double> reference = heard_sweep(s.shape, 0.0, s.sweepLength);
    for (double& value : reference) {
        value *= s.shape.amplitude;
    }
    s.correlation->forward(std::span<const double>(reference), 0, s.referenceRe.data(), s.referenceIm.data());
}

SweepAnalyser::~SweepAnalyser() = default;

void SweepAnalyser::feed(std::span<const std::int16_t> block) {
    State& s = *state_;
    if (s.finished) {
        throw std::logic_error("response: fed after finish");
    }
    std::size_t used = 0;
    while (used < block.size()) {
        // Take no more than one correlation block at a time, so the window
        // stays bounded whatever the caller's block.
        const std::size_t take = std::min(block.size() - used, s.partitioned ? s.searcher->partition() : s.block);
        s.window.insert(s.window.end(), block.begin() + static_cast<std::ptrdiff_t>(used),
                        block.begin() + static_cast<std::ptrdiff_t>(used + take));
        s.fed += take;
        used += take;
        s.fill_capture();
        while (s.windowStart + s.window.size() >= s.nextLag + s.block) {
            s.correlate(s.block - s.sweepLength + 1);
            s.trim();
        }
    }
}

SweepResponse SweepAnalyser::finish() {
    State& s = *state_;
    if (s.finished) {
        throw std::logic_error("response: finished twice");
    }
    s.finished = true;
    // The lags left whose sweep lies wholly in the recording.
    while (s.fed >= s.sweepLength && s.nextLag <= s.fed - s.sweepLength) {
        s.correlate(std::min<std::uint64_t>(s.block - s.sweepLength + 1, s.fed - s.sweepLength + 1 - s.nextLag));
    }
    // The search is over: its buffers go before the analysis's come (the
    // reference's spectrum stays for the deconvolution).
    s.correlation = nullptr;
    s.searcher.reset();
    std::vector<float>().swap(s.sweepSamples);
    for (std::vector<double>* buffer : {&s.re, &s.im}) {
        std::vector<double>().swap(*buffer);
    }
    std::vector<std::int16_t>().swap(s.window);
    return s.analyse();
}

SweepResponse SweepAnalyser::State::analyse() {
    SweepResponse result;
    const double rate = static_cast<double>(shape.sample_rate);
    if (!found) {
        result.guards.add(Reason::NoSweep);
        return result;
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(lagsSeen));
    result.clarity = rms > 0 ? std::fabs(best) / rms : 0.0;
    // The guards over the kept sweep.
    const std::size_t pre = static_cast<std::size_t>(bestLag - captureStart);
    double squares = 0;
    bool clipped = false;
    for (std::size_t n = pre; n < std::min(capture.size(), pre + sweepLength); ++n) {
        squares += static_cast<double>(capture[n]) * capture[n];
        clipped = clipped || capture[n] == 32767 || capture[n] == -32768;
    }
    const double level = 20.0 * portable_log10(std::sqrt(2.0 * squares / static_cast<double>(sweepLength)) / 32768.0);
    if (!(level >= settings.min_level_dbfs)) {
        result.guards.add(Reason::Silent);
    }
    if (clipped) {
        result.guards.add(Reason::Clipped);
    }
    if (!(result.clarity >= kMinSweepClarity)) {
        result.guards.add(Reason::NoSweep);
    }
    if (!result.guards.empty()) {
        return result;
    }

    // The silence's power spectrum, from the frames before the sweep.
    const std::size_t silence = pre > shape.sample_rate / 100 ? pre - shape.sample_rate / 100 : 0;
    std::vector<double> noise(kNoiseFrame / 2 + 1, 0.0);
    std::size_t frames = 0;
    {
        std::vector<double> frame(kNoiseFrame);
        std::vector<double> hann(kNoiseFrame);
        double hannSquares = 0;
        for (std::size_t n = 0; n < kNoiseFrame; ++n) {
            hann[n] = 0.5 - 0.5 * cos_turns(static_cast<double>(n) / kNoiseFrame);
            hannSquares += hann[n] * hann[n];
        }
        for (std::size_t start = 0; start + kNoiseFrame <= silence; start += kNoiseFrame / 2, ++frames) {
            for (std::size_t n = 0; n < kNoiseFrame; ++n) {
                frame[n] = hann[n] * capture[start + n];
            }
            const Spectrum s = forward(transforms, std::span<const double>(frame), kNoiseFrame, rate);
            for (std::size_t b = 0; b < s.bins(); ++b) {
                noise[b] += (s.re[b] * s.re[b] + s.im[b] * s.im[b]) / hannSquares;
            }
        }
        for (double& p : noise) {
            p = frames > 0 ? p / static_cast<double>(frames) : 0.0;
        }
    }
    const std::size_t kept = capture.size();
    const std::size_t length = std::bit_ceil(kept + sweepLength + 1);
    // |G|^2 where the noise is read: the two bins around each point's
    // frequency (the noise's share of a point, below).
    const std::size_t bins = length / 2 + 1;
    const double binHz = rate / static_cast<double>(length);
    const auto bin_position = [&](double hz) { return std::min(hz / binHz, static_cast<double>(bins - 1)); };
    const auto bin_below = [&](double g) { return std::min<std::size_t>(static_cast<std::size_t>(g), bins - 2); };
    const std::vector<double> grid = log_grid(shape.f1_hz, shape.f2_hz, settings.resolution_per_octave);
    std::vector<std::size_t> noiseBins;
    for (const double hz : grid) {
        noiseBins.push_back(bin_below(bin_position(hz)));
        noiseBins.push_back(noiseBins.back() + 1);
    }
    std::sort(noiseBins.begin(), noiseBins.end());
    noiseBins.erase(std::unique(noiseBins.begin(), noiseBins.end()), noiseBins.end());
    std::vector<double> inverseFilterPower(noiseBins.size());  // at noiseBins
    const double lr = shape.rate_l * rate;
    const auto reach = static_cast<std::size_t>(0.25 * lr * std::numbers::ln2);
    std::size_t q = 0;  // the linear response's peak, found below
    // The window of order k, the linear one's at q.
    const auto window_of = [&](double drift, std::size_t k) {
        const double l = lr * (1.0 + drift);
        const auto gap = [&](std::size_t order) {
            return l * portable_log(static_cast<double>(order) / static_cast<double>(order - 1));
        };
        Window w;
        w.position = static_cast<double>(q) - l * portable_log(static_cast<double>(k));
        w.before = static_cast<std::size_t>(0.5 * gap(k + 1));
        w.after = k == 1 ? std::min(static_cast<std::size_t>(0.75 * gap(2)), shape.tail_samples + 1)
                         : static_cast<std::size_t>(0.5 * gap(k));
        return w;
    };
    // How far before its peak the stimulus's own deconvolution is read: the
    // linear window's reach and order 9's, at the largest drift.
    const auto itselfBefore = [&] {
        const Window lastOrder = window_of(kMaxDrift, kHighestReportedHarmonic - 1);
        return std::max(window_of(kMaxDrift, 1).before,
                        static_cast<std::size_t>(std::ceil(static_cast<double>(q) - lastOrder.position)) +
                            lastOrder.before + 1);
    };
    Sequence d;
    Sequence highOrders;
    // The stimulus deconvolved (below), around its peak (sample 0) as far as
    // the linear window reaches at the largest drift: the whole-stretch
    // path's (and back to order 9's window, for the harmonic windows'
    // leaks), or the long path's.
    std::optional<Stretch> itself;
    Sequence itselfByPartitions;
    detail::Stretch ordersStretch;
    detail::Stretch highStretch;
    if (partitioned) {
        // Only the stretches the windows below read, whatever the drift: the
        // linear order's now, and the linear and harmonic orders' up to
        // order 9 and the high orders' once the drift is known (so that
        // they are not held with the drift's transforms).
        const auto start = static_cast<std::int64_t>(pre);
        const auto near = static_cast<std::int64_t>(reach) + 2;
        const double longest = lr * (1.0 + kMaxDrift), shortest = lr * (1.0 - kMaxDrift);
        const auto samples_to = [](double samples) { return static_cast<std::int64_t>(std::ceil(samples)); };
        const auto end = start + near + static_cast<std::int64_t>(shape.tail_samples);
        ordersStretch = {start - near - samples_to(longest * portable_log(10.0)), end};
        highStretch = {start - near - samples_to(longest * portable_log(shape.f2_hz / shape.f1_hz + 1.0)),
                       start + near - static_cast<std::int64_t>(shortest * portable_log(9.0))};
        const detail::Stretch linear{start - near - samples_to(0.5 * longest * std::numbers::ln2), end};
        // The inverse filter divides out the fades only where they are not
        // near 0, so the band's edges read low by as much as the stimulus
        // itself reads there: its deconvolution puts them right.
        const Window widest = window_of(kMaxDrift, 1);
        itselfByPartitions = Sequence(detail::deconvolve_stimulus_by_partitions(
            shape, {-static_cast<std::int64_t>(widest.before), static_cast<std::int64_t>(widest.after)}));
        d = Sequence(detail::deconvolve_by_partitions(shape, capture, linear, 0.0));
    } else {
        transforms.keep_only(length);
        // The sweep's spectrum at this length: the search's, unless unusually
        // long silences made the two lengths differ.
        Spectrum x;
        if (length == block) {
            x.re = std::move(referenceRe);
            x.im = std::move(referenceIm);
            x.bin_hz = rate / static_cast<double>(length);
        } else {
            std::vector<double>().swap(referenceRe);
            std::vector<double>().swap(referenceIm);
            std::vector<double> reference = heard_sweep(shape, 0.0, sweepLength);
            for (double& value : reference) {
                value *= shape.amplitude;
            }
            x = forward(transforms, std::span<const double>(reference), length, rate);
        }
        double largest = 0;
        for (std::size_t b = 0; b < x.bins(); ++b) {
            largest = std::max(largest, x.re[b] * x.re[b] + x.im[b] * x.im[b]);
        }
        const double lambda = kRegularisation * largest;
        // B at the long transform's bins, for the two deconvolutions (then let go).
        std::optional<BandLimit> band(std::in_place, shape, x.bin_hz, x.bins());
        // The stimulus itself deconvolved, X G = B |X|^2 / (|X|^2 + lambda),
        // around its peak (sample 0) as far as the linear window reaches at the
        // largest drift: what the linear window reads of it is the W that puts
        // the band's edges right (restore_band_edges).  Made before the
        // recording's spectrum, so that the two are never held together.
        {
            Spectrum s;
            s.re.resize(x.bins());
            s.im.assign(x.bins(), 0.0);
            s.bin_hz = x.bin_hz;
            for (std::size_t b = 0; b < x.bins(); ++b) {
                const double power = x.re[b] * x.re[b] + x.im[b] * x.im[b];
                s.re[b] = (*band)[b] * power / (power + lambda);
            }
            const Window widest = window_of(kMaxDrift, 1);
            itself.emplace(inverse_in_place(transforms, s), itselfBefore(), widest.after);
        }
        // The deconvolution, in place: the recording's spectrum becomes D = Y G
        // and the sweep's the high orders' D, weighted to nothing below 10 F1
        // (where no order from 10 up lies) and nothing lifted beyond the band.
        Spectrum y = forward(transforms, std::span<const std::int16_t>(capture), length, rate);
        {
            const double highEdge = kHighestReportedHarmonic * shape.f1_hz;
            std::size_t next = 0;  // the next of noiseBins
            for (std::size_t b = 0; b < x.bins(); ++b) {
                const double xr = x.re[b], xi = x.im[b];
                const double hz = static_cast<double>(b) * binHz;
                const double mask = (*band)[b];
                const double power = xr * xr + xi * xi;
                const double g = mask / (power + lambda);
                const double gr = g * xr, gi = -g * xi;  // G = B conj(X) / (|X|^2 + lambda)
                if (next < noiseBins.size() && noiseBins[next] == b) {
                    inverseFilterPower[next++] = gr * gr + gi * gi;
                }
                const double dr = y.re[b] * gr - y.im[b] * gi;
                const double di = y.re[b] * gi + y.im[b] * gr;
                y.re[b] = dr;
                y.im[b] = di;
                // Above F2 both masks are the one roll-off.
                const double highMask =
                    hz > shape.f2_hz && highEdge <= shape.f2_hz ? mask : band_mask(hz, highEdge, shape.f2_hz);
                const double weight = highMask * power / (power + (1.0 - mask) * largest);
                x.re[b] = weight * dr;
                x.im[b] = weight * di;
            }
        }
        band.reset();
        highOrders = inverse_in_place(transforms, x);
        d = inverse_in_place(transforms, y);
    }
    // The linear response's peak, within a quarter of the gap to order 2 of
    // where the correlation found the sweep to start.
    q = [&] {
        std::size_t at = pre - std::min(pre, reach);
        for (std::size_t n = at + 1; n < std::min(kept, pre + reach); ++n) {
            const double value = d.at(static_cast<std::int64_t>(n));
            if (std::fabs(value) > std::fabs(d.at(static_cast<std::int64_t>(at)))) {
                at = n;
            }
        }
        return at;
    }();

    // The long transform's tables go: every window's is shorter (the linear
    // one's the longest), and takes its tables from the linear one's.
    transforms.keep_up_to(window_length(window_of(0.0, 1), 4));
    // W, the linear window's reading of the stimulus itself: its
    // deconvolution through the same window, at its own peak (sample 0).
    // Made before the path's reading, which is then put right with it; on
    // the long path the noise's |G|^2 follows W too.
    const auto stimulus_reading = [&](Window w) {
        w.position = 0;
        if (itself) {
            return StimulusReading(window_spectrum(transforms, *itself, w, 4, rate, nullptr));
        }
        return StimulusReading(window_spectrum(transforms, itselfByPartitions, w, 4, rate, nullptr), shape);
    };
    const auto restore_edges = [&](Spectrum& h, const StimulusReading& reading) {
        restore_band_edges(h, reading, shape, partitioned);
        if (partitioned) {
            for (std::size_t i = 0; i < noiseBins.size(); ++i) {
                const double hz = static_cast<double>(noiseBins[i]) * binHz;
                inverseFilterPower[i] = detail::divided_noise_power(shape, hz, std::sqrt(reading.at(hz).power()));
            }
        }
    };
    double linearSquares = 0;
    Spectrum first;
    {
        const StimulusReading reading = stimulus_reading(window_of(0.0, 1));
        first = window_spectrum(transforms, d, window_of(0.0, 1), 4, rate, &linearSquares);
        restore_edges(first, reading);
    }
    const double drift = drift_of(transforms, first, shape);
    if (partitioned) {
        // The other orders' stretches, with the windows' tables and the
        // first reading (read again below) let go meanwhile.
        transforms.clear();
        first = Spectrum();
        d = Sequence();
        d = Sequence(detail::deconvolve_by_partitions(shape, capture, ordersStretch, 0.0));
        highOrders = Sequence(detail::deconvolve_by_partitions(shape, capture, highStretch,
                                                               kHighestReportedHarmonic * shape.f1_hz));
    }
    // What is left needs the deconvolved sequences and the silence's spectrum alone.
    std::vector<std::int16_t>().swap(capture);

    // The windows of orders 1 ... highest, the highest read: k F1 <= F2 and
    // a window of 32 samples or more.
    std::vector<Window> windows{window_of(drift, 1)};
    while (static_cast<double>(windows.size() + 1) * shape.f1_hz <= shape.f2_hz) {
        const Window next = window_of(drift, windows.size() + 1);
        if (next.before + next.after < kMinHarmonicWindow) {
            break;
        }
        windows.push_back(next);
    }
    const std::size_t highest = windows.size();
    // Without drift the whole-stretch path's linear window is the one read
    // already; the long path's orders were deconvolved again above.
    Spectrum linearSpectrum;
    if (drift == 0.0 && !partitioned) {
        linearSpectrum = std::move(first);
    } else {
        const StimulusReading reading = stimulus_reading(windows[0]);
        linearSpectrum = window_spectrum(transforms, d, windows[0], 4, rate, &linearSquares);
        restore_edges(linearSpectrum, reading);
        if (drift != 0.0) {
            put_fade_out_right(linearSpectrum, drift, shape, transforms);
        }
    }
    itselfByPartitions = Sequence();
    // The path's response at the band's edges, before the drift is taken out
    // (the harmonic windows' leaks, below).
    const Complex lowEdge = read(linearSpectrum, shape.f1_hz, 0).value;
    const Complex highEdge = read(linearSpectrum, shape.f2_hz, 0).value;
    // With drift, the linear response's drift taken out, and its peak found
    // again: the delay and the phase are the path's at that peak.
    std::ptrdiff_t shift = 0;
    double peak = d.at(static_cast<std::int64_t>(q));
    if (drift != 0.0) {
        remove_drift(linearSpectrum, drift, shape);
        shift = recentre_on_peak(transforms, linearSpectrum, std::min({reach, windows[0].before, windows[0].after}),
                                 &peak);
    }
    // The linear window's transform is the longest; the harmonics' are shorter.
    if (highest >= 2) {
        transforms.keep_up_to(window_length(windows[1], 2));
    }
    result.drift_ppm = drift * 1e6;
    result.inverted = peak < 0;
    result.delay_ms = (static_cast<double>(captureStart + q) + static_cast<double>(shift) -
                       static_cast<double>(shape.lead_samples)) /
                      rate * 1000.0;

    const auto noise_at = [&](double hz) {
        const double position = std::min(hz / (rate / kNoiseFrame), static_cast<double>(kNoiseFrame / 2));
        const auto below = std::min<std::size_t>(static_cast<std::size_t>(position), kNoiseFrame / 2 - 1);
        const double t = position - static_cast<double>(below);
        const double g = bin_position(hz);
        const std::size_t gBelow = bin_below(g);
        const double gt = g - static_cast<double>(gBelow);
        const auto power_at = [&](std::size_t b) {
            return inverseFilterPower[static_cast<std::size_t>(
                std::lower_bound(noiseBins.begin(), noiseBins.end(), b) - noiseBins.begin())];
        };
        const double gPower = (1.0 - gt) * power_at(gBelow) + gt * power_at(gBelow + 1);
        return ((1.0 - t) * noise[below] + t * noise[below + 1]) * gPower * linearSquares;
    };

    const unsigned smoothing = settings.smoothing_per_octave;
    std::vector<double> linearPowers;  // |H1|^2 at each point
    for (const double hz : grid) {
        if (hz > shape.f2_hz || hz < shape.f1_hz) {
            continue;
        }
        ResponsePoint point;
        point.frequency_hz = hz;
        const Reading linear = read(linearSpectrum, hz, smoothing);
        point.response_db = db_of_power(linear.power);
        point.phase_deg = portable_atan2(linear.value.im, linear.value.re) * 180.0 / std::numbers::pi;
        point.snr_db = frames > 0 ? db_of_power(linear.power / noise_at(hz)) : kInfinity;
        linearPowers.push_back(linear.power);
        result.points.push_back(point);
    }
    // The linear response's ringing at the band's edges reaches into the
    // windows of orders 2 ... 9 (on a 1 s sweep from 20 Hz a linear path
    // read a THD of -35 dB near F1, -22 dB from 10 Hz).  That ringing is B's
    // at F1 (and at F2 when its roll-off meets Nyquist) as the path passed
    // it, so what a window holds of it is what the stimulus itself leaves
    // there (its own deconvolution read through the same window, its peak
    // at q) times H_e, the path's response at the nearer edge (as
    // restore_band_edges takes it): taken from each order's reading, a
    // linear path reads no harmonics.  The long path's windows, as long as
    // sweeps above some 11 s make them, hold little of that ringing (some
    // -80 dB at 12 s) and are read as they are.
    const auto take_linear_leak = [&](Spectrum& spectrum, Window w) {
        w.position -= static_cast<double>(q);
        const Spectrum leak = window_spectrum(transforms, *itself, w, 2, rate, nullptr);
        const double middle = std::sqrt(shape.f1_hz * shape.f2_hz);
        for (std::size_t b = 0; b < spectrum.bins(); ++b) {
            const Complex edge = static_cast<double>(b) * spectrum.bin_hz < middle ? lowEdge : highEdge;
            const Complex lost = edge * Complex{leak.re[b], leak.im[b]};
            spectrum.re[b] -= lost.re;
            spectrum.im[b] -= lost.im;
        }
    };
    // Harmonics are read where the sweep played at its full level and where
    // each order's window tells a harmonic from its band's abrupt start at
    // k F1 (the window resolves some k / L there; three times that): from
    // the fade-in's end or F1 + 3 / L, whichever is higher, while k f lies
    // below the fade-out's start (past it the deconvolution divides what
    // the sweep played at its full level by the fading sweep).
    const auto frequency_at = [&](std::size_t n) { return shape.f1_hz * portable_exp(static_cast<double>(n) / lr); };
    const double harmonicsFrom =
        std::max(frequency_at(shape.fade_in_samples), shape.f1_hz + kHarmonicEdgeResolutions / shape.rate_l);
    const double harmonicsTo = frequency_at(shape.sweep_samples - shape.fade_out_samples);
    // Each harmonic order's window made and read at its points in turn, so
    // that one order's spectrum is held at a time.
    std::vector<double> harmonics(result.points.size(), 0.0);
    std::vector<double> high(result.points.size(), 0.0);
    for (std::size_t k = 2; k <= highest; ++k) {
        const Sequence& sequence = k < kHighestReportedHarmonic ? d : highOrders;
        Spectrum spectrum = window_spectrum(transforms, sequence, windows[k - 1], 2, rate, nullptr);
        if (itself && k < kHighestReportedHarmonic) {
            take_linear_leak(spectrum, windows[k - 1]);
        }
        // The points rise in frequency: those past the first with k f above
        // harmonicsTo read nothing.
        for (std::size_t i = 0; i < result.points.size(); ++i) {
            ResponsePoint& point = result.points[i];
            const double at = static_cast<double>(k) * point.frequency_hz;
            if (at > harmonicsTo) {
                break;
            }
            if (point.frequency_hz < harmonicsFrom) {
                continue;
            }
            const double ratio = read(spectrum, at, smoothing).power / linearPowers[i];
            if (k <= kHighestReportedHarmonic) {
                point.harmonic_db[k - 2] = db_of_power(ratio);
                harmonics[i] += ratio;
                ++point.harmonics_counted;
            }
            if (k >= kHighestReportedHarmonic) {
                high[i] += ratio;
            }
        }
    }
    for (std::size_t i = 0; i < result.points.size(); ++i) {
        ResponsePoint& point = result.points[i];
        for (std::size_t k = point.harmonics_counted + 2; k <= kHighestReportedHarmonic; ++k) {
            point.harmonic_db[k - 2] = -kInfinity;
        }
        point.thd_db = db_of_power(harmonics[i]);
        point.hohd_db = db_of_power(high[i]);
    }
    return result;
}

SweepResponse analyse_sweep(const SweepParameters& sweep, const ResponseSettings& settings,
                            std::span<const std::int16_t> recording) {
    SweepAnalyser analyser(sweep, settings);
    analyser.feed(recording);
    return analyser.finish();
}

}  // namespace toneprobe::measure
