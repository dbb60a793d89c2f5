// Limit masks: each row a response and a mask with the verdict and the
// failing points they must give; the refusals; and a path measured end to
// end, passing a mask around its exact response and failing it with a gap
// spliced into the sweep.
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "response.hpp"
#include "response_mask.hpp"
#include "signals.hpp"
#include "sweep.hpp"

namespace toneprobe::measure::test {
namespace {

// A response of points every third of an octave from 100 Hz to 10 kHz,
// response_db from `db`, thd_db -60, hohd_db -80.
template <typename F>
SweepResponse response_of(F db) {
    // The fields not set here keep their defaults, so the table's rows change only what they are
    // about: thdHigh, hohdHigh and inverted each start from this response and alter a point or a
    // flag.
    SweepResponse r;
    for (const double hz : log_grid(100, 10000, 3)) {
        ResponsePoint p;
        p.frequency_hz = hz;
        p.response_db = db(hz);
        p.thd_db = -60;
        p.hohd_db = -80;
        r.points.push_back(p);
    }
    return r;
}

// The curves end at the first and last grid frequencies of response_of, so each of its points is
// judged. Two points are the fewest that validate_mask takes for a curve.
ResponseMask flat_mask(double within) {
    ResponseMask mask;
    mask.upper = {{100, within}, {10000, within}};
    mask.lower = {{100, -within}, {10000, -within}};
    return mask;
}

TEST(ResponseMask, JudgesEachPointAndSaysHowFarOut) {
    struct Row {
        const char* fault;
        SweepResponse response;
        ResponseMask mask;
        // Compared whole, so a reason the row does not name fails it just as a missing one does.
        ReasonSet reasons;
        // Empty means the failures are not compared, not that there are none: "floating at 1 kHz,
        // out" fails at many points and leaves them unlisted.
        std::vector<MaskFailure> failures;
        // In dB; 0 means the offset is not compared.
        double offset = 0;
    };
    const auto set = [](std::initializer_list<Reason> reasons) {
        ReasonSet s;
        for (const Reason r : reasons) {
            s.add(r);
        }
        return s;
    };
    // The returned lambda outlives this call, so it captures by copy. The 1 Hz tolerance picks one
    // grid point without needing its frequency to be exact.
    const auto bump = [](double at, double by, double elsewhere = 0.0) {
        return [=](double hz) { return std::fabs(hz - at) < 1 ? by : elsewhere; };
    };
    // Read linearly in Hz the limit at 1 kHz would be about 0.36 dB, and the row with 1.9 dB there
    // would fail. The -1 dB elsewhere keeps the other points under the 0 dB limit at 100 Hz, and
    // with no lower curve it cannot read as low.
    ResponseMask sloped;  // 0 dB at 100 Hz to 4 dB at 10 kHz: 2 dB at 1 kHz
    sloped.upper = {{100, 0}, {10000, 4}};
    ResponseMask thd = flat_mask(3);
    thd.max_thd_db = {{100, -30}, {10000, -40}};  // -35 dB at 1 kHz
    ResponseMask hohd = flat_mask(3);
    hohd.max_hohd_db = {{100, -70}, {1000, -70}};
    ResponseMask referenced = flat_mask(1);
    referenced.reference_hz = 1000;
    // The fitted row's ripple stays within 0.5 dB of -20, so no point can lie more than 1 dB from
    // the mean; without the fit every point would be some 19 dB too low.
    ResponseMask fitted = flat_mask(1);
    fitted.fit_hz = {{200, 5000}};
    ResponseMask normal = flat_mask(3);
    normal.expect_inverted = false;
    // The row using it has 9 dB at 100 Hz, which would fail if the curve's end value were held
    // below 1 kHz.
    ResponseMask narrow;  // judges 1 ... 2 kHz only
    narrow.upper = {{1000, 1}, {2000, 1}};

    // The grid has ten points to the decade, so index 10 is 1 kHz, index 3 is 199.526 Hz and index
    // 15 is 3162 Hz. Another grid in response_of would move these indices.
    SweepResponse thdHigh = response_of([](double) { return 0.0; });
    thdHigh.points[10].thd_db = -34.9;  // 1 kHz
    thdHigh.points[11].thd_db = -35.6;  // 1.26 kHz: limit -35.5, so in
    SweepResponse hohdHigh = response_of([](double) { return 0.0; });
    hohdHigh.points[3].hohd_db = -69;  // 200 Hz
    hohdHigh.points[15].hohd_db = -50;  // 3.2 kHz: outside the curve
    SweepResponse inverted = response_of([](double) { return 0.0; });
    inverted.inverted = true;
    // It has no points, so its verdict can come only from the guard being passed on as a reason.
    SweepResponse guarded;
    guarded.guards.add(Reason::NoSweep);

    // The "floating at 1 kHz" row compares hz with 1000 exactly, so it needs log_grid to give 1000
    // to the bit; otherwise every point would be 10.5 dB and the offset -10.5 instead of -10. With
    // -10 the other points read 0.5 dB, inside 1 dB; in the next row 11.5 becomes 1.5 dB and is
    // out.
    const std::vector<Row> rows{
        {"flat within 3 dB", response_of([](double) { return 2.9; }), flat_mask(3), {}, {}},
        {"one point high", response_of(bump(1000, 3.5)), flat_mask(3), set({Reason::ResponseHigh}),
         {{Reason::ResponseHigh, 1000, 0.5}}},
        {"one point low", response_of(bump(100, -4)), flat_mask(3), set({Reason::ResponseLow}),
         {{Reason::ResponseLow, 100, 1}}},
        {"between points in log frequency, out", response_of(bump(1000, 2.1, -1)), sloped,
         set({Reason::ResponseHigh}), {{Reason::ResponseHigh, 1000, 0.1}}},
        {"between points in log frequency, in", response_of(bump(1000, 1.9, -1)), sloped, {}, {}},
        {"thd above its curve", thdHigh, thd, set({Reason::ThdCurve}), {{Reason::ThdCurve, 1000, 0.1}}},
        {"hohd above its curve, inside its range only", hohdHigh, hohd, set({Reason::Hohd}),
         {{Reason::Hohd, 199.526, 1}}},
        {"floating at 1 kHz", response_of([](double hz) { return hz == 1000 ? 10.0 : 10.5; }), referenced, {}, {},
         -10},
        {"floating at 1 kHz, out", response_of(bump(1000, 10.0, 11.5)), referenced, set({Reason::ResponseHigh}),
         {}, -10},
        {"best fit", response_of([](double hz) { return -20 + 0.5 * std::sin(hz); }), fitted, {}, {}},
        {"polarity", inverted, normal, set({Reason::Polarity}), {}},
        {"guarded", guarded, flat_mask(3), set({Reason::NoSweep}), {}},
        {"outside the mask's range, unjudged", response_of(bump(100, 9)), narrow, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        validate_mask(row.mask);
        const MaskVerdict verdict = judge_response(row.response, row.mask);
        EXPECT_TRUE(verdict.reasons == row.reasons);
        if (row.offset != 0) {
            EXPECT_NEAR(verdict.offset_db, row.offset, 1e-9);
        }
        if (!row.failures.empty()) {
            // The loop indexes both lists, so a difference in length has to stop the test here.
            ASSERT_EQ(verdict.failures.size(), row.failures.size());
            for (std::size_t i = 0; i < row.failures.size(); ++i) {
                EXPECT_EQ(verdict.failures[i].reason, row.failures[i].reason);
                EXPECT_NEAR(verdict.failures[i].frequency_hz, row.failures[i].frequency_hz, 0.01);
                EXPECT_NEAR(verdict.failures[i].by_db, row.failures[i].by_db, 1e-3);
            }
        }
    }
    // The best fit took out the -20 dB: the middle of the mask minus the
    // mean response over 200 Hz ... 5 kHz.
    const SweepResponse shifted = response_of([](double) { return -20.0; });
    // Here the mean is exactly -20 and the mask's middle 0, so the offset is 20. The ripple of the
    // "best fit" row moves its mean a little, which is why that row leaves its offset unchecked.
    EXPECT_NEAR(judge_response(shifted, fitted).offset_db, 20.0, 1e-12);
}

// Each mask has one fault, and the message must contain words that name it, so a mask refused for
// some other reason does not count.
TEST(ResponseMask, RefusesMasksThatCannotBeRead) {
    struct Row {
        const char* fault;
        ResponseMask mask;
        const char* message;
    };
    ResponseMask onePoint;
    onePoint.upper = {{100, 3}};
    ResponseMask decreasing;
    decreasing.lower = {{1000, -3}, {100, -3}};
    ResponseMask zeroHz;
    zeroHz.max_thd_db = {{0, -30}, {100, -30}};
    ResponseMask both = flat_mask(3);
    both.reference_hz = 1000;
    both.fit_hz = {{100, 1000}};
    // The fit aims at the middle between the two curves, which does not exist with the upper one
    // alone.
    ResponseMask fitWithoutLower;
    fitWithoutLower.upper = {{100, 3}, {1000, 3}};
    fitWithoutLower.fit_hz = {{100, 1000}};
    ResponseMask backwardsFit = flat_mask(3);
    backwardsFit.fit_hz = {{1000, 100}};
    // Ordered comparisons with NaN are false, so a NaN limit needs a check of its own.
    ResponseMask notFinite;
    notFinite.upper = {{100, 3}, {1000, std::nan("")}};
    for (const Row& row : {Row{"one point", onePoint, "two points"}, Row{"decreasing", decreasing, "increase"},
                           Row{"0 Hz", zeroHz, "above 0"}, Row{"both floats", both, "not both"},
                           Row{"fit without lower", fitWithoutLower, "both upper and lower"},
                           Row{"backwards fit", backwardsFit, "fit_hz"}, Row{"NaN", notFinite, "finite"}}) {
        SCOPED_TRACE(row.fault);
        try {
            validate_mask(row.mask);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        }
    }
    // The mask is sound by itself; only beside a response that ends at 10 kHz does the reference
    // lie out of reach, so judge_response has to refuse it.
    ResponseMask far = flat_mask(3);
    far.reference_hz = 20000;
    EXPECT_THROW(judge_response(response_of([](double) { return 0.0; }), far), std::invalid_argument);
}

// A 2nd-order high-pass at 200 Hz: a path that passes a +/-1 dB mask
// around its exact response, and fails it where a 50 ms gap spliced into
// the recorded sweep took the sweep away.
TEST(ResponseMask, AMeasuredPathPassesItsMaskAndAGapFailsIt) {
    const double rate = 48000.0;
    const double w = 2.0 * std::numbers::pi * 200.0 / rate, alpha = std::sin(w) * std::numbers::sqrt2 / 2.0,
                 c = std::cos(w), a0 = 1 + alpha;
    const double b0 = (1 + c) / 2 / a0, b1 = -(1 + c) / a0, b2 = b0, a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
    SweepParameters p;
    p.f1_hz = 20;
    p.f2_hz = 20000;
    const std::vector<std::int16_t> sweep = make_sweep(p);
    // The 4800 extra samples, 0.1 s, let the filter ring out after the sweep ends.
    std::vector<double> out(sweep.size() + 4800, 0.0);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < out.size(); ++n) {
        const double x = n < sweep.size() ? sweep[n] : 0.0;
        out[n] = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older sample is shifted first; the other way round x2 and y2 would just repeat x1
        // and y1.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = out[n];
    }
    ResponseMask mask;
    for (const double hz : log_grid(50, 16000, 6)) {
        // This is z^-1 on the unit circle: w belongs to 200 Hz, so w * hz / 200 is the angle per
        // sample at hz. At 200 Hz itself the exact gain is -3.01 dB, and the mask runs from about
        // -4 to -2 dB.
        const std::complex<double> z1 = std::polar(1.0, -w * hz / 200.0);
        const double exact =
            20.0 * std::log10(std::abs((b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1)));
        mask.upper.push_back({hz, exact + 1.0});
        mask.lower.push_back({hz, exact - 1.0});
    }
    mask.expect_inverted = false;
    validate_mask(mask);
    std::vector<std::int16_t> rec;
    for (const double v : out) {
        rec.push_back(to_16_bits(v));
    }
    const MaskVerdict pass = judge_response(analyse_sweep(p, {}, rec), mask);
    EXPECT_TRUE(pass.reasons.empty());
    EXPECT_TRUE(pass.failures.empty());

    // The gap: 50 ms of zeros 0.6 s into the sweep, where it sweeps about
    // 1.3 ... 1.8 kHz.
    const SweepShape shape = sweep_shape(p);
    // The recording starts with the stimulus's first sample, so the lead-in's length indexes it
    // directly; 0.6 s is 28800 samples further on. The zeros overwrite 2400 samples rather than
    // being inserted, so the rest of the sweep keeps its timing.
    const auto from = shape.lead_samples + static_cast<std::size_t>(0.6 * rate);
    std::fill(rec.begin() + static_cast<std::ptrdiff_t>(from), rec.begin() + static_cast<std::ptrdiff_t>(from + 2400),
              0);
    const MaskVerdict fail = judge_response(analyse_sweep(p, {}, rec), mask);
    EXPECT_TRUE(fail.reasons.has(Reason::ResponseLow));
    ASSERT_FALSE(fail.failures.empty());
    // The sweep is exponential: t seconds after its start it plays f1 * exp(t / rate_l).
    const double gapStart = p.f1_hz * std::exp(0.6 / shape.rate_l);
    const double gapEnd = p.f1_hz * std::exp(0.65 / shape.rate_l);
    // One low point inside the gap's band is enough, as points beside it may fail too.
    bool inGap = false;
    for (const MaskFailure& f : fail.failures) {
        inGap = inGap || (f.reason == Reason::ResponseLow && f.frequency_hz >= gapStart && f.frequency_hz <= gapEnd);
    }
    EXPECT_TRUE(inGap) << gapStart << " ... " << gapEnd;
}

}  // namespace
}  // namespace toneprobe::measure::test
