// The report's reader over a SQLite store: the database's counts, and the
// runs read page by page, each once, in time order, with their frames'
// figures averaged per channel.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_reader.hpp"
#include "store.hpp"

namespace toneprobe::store {
namespace {

// Owns a temporary directory and names a store inside it without creating the file, so a test can
// also look at a path where no store exists yet.
class StoreFile {
public:
    StoreFile() {
        // mkdtemp writes the final name over the X's in place, so it needs a writable string that
        // ends in them.
        std::string pattern = (std::filesystem::temp_directory_path() / "toneprobe-reader-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        path_ = dir_ + "/runs.sqlite";
    }
    // Removes the whole directory, and with it the files SQLite may have put beside the database.
    ~StoreFile() { std::filesystem::remove_all(dir_); }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// A frame as the tests write it down; record is the JSON text that the reader's figures are taken
// from. The pointer is not owned, and string literals are passed.
struct Frame {
    unsigned channel;
    const char* record;
};

// Builds a run whose plan is the same for every caller, with the digest "ab", so that runs differ
// only in the arguments. All its frames take the run's verdict and reasons.
RunRecord run_of(const std::string& id, const std::string& at, const std::string& unit, const std::string& station,
                 bool passed, std::vector<Frame> frames) {
    RunRecord run;
    run.id = id;
    run.recordedAt = at;
    run.unit = unit;
    run.station = station;
    run.toolVersion = "test";
    run.planName = "plan.toml";
    run.planText = "[limits]\nmax_thd_db = -40\n";
    run.planSha256 = "ab";
    run.inputName = "take.wav";
    run.status = passed ? "pass" : "fail";
    run.reasons = passed ? "" : "thd";
    run.summary = "{}";
    std::uint64_t index = 0;
    for (const Frame& frame : frames) {
        // The index counts through the whole run and not per channel: frames of channels 0 and 1
        // become indexes 0 and 1.
        run.frames.push_back({frame.channel, index++, 0.0, passed, run.reasons, frame.record});
    }
    return run;
}

RunFilter only_unit(const std::string& unit) {
    RunFilter filter;
    filter.unit = unit;
    return filter;
}

// Five runs, two of them at the same moment, so that a page boundary falls
// between runs of one time.
class RunReaderTest : public testing::Test {
protected:
    // r3 goes in before r2 although both have the same time, so the expected order r2, r3 cannot
    // come from the order of insertion. The reader is opened last, when all five runs are stored.
    void SetUp() override {
        std::unique_ptr<Store> store = open_store(file_.path());
        store->add(run_of("r1", "2026-12-01T10:00:00.000Z", "A", "line 1", true,
                          {{0, R"({"thd_db":-60,"snr_db":80})"}, {0, R"({"thd_db":-62,"snr_db":null})"}}));
        store->add(run_of("r3", "2026-12-02T10:00:00.000Z", "A", "line 2", false, {{0, R"({"thd_db":-30})"}}));
        store->add(run_of("r2", "2026-12-02T10:00:00.000Z", "B", "line 1", false,
                          {{0, R"({"thd_db":-35,"snr_db":70})"}, {1, R"({"thd_db":-50,"snr_db":60})"}}));
        store->add(run_of("r4", "2026-12-03T10:00:00.000Z", "C", "line 2", true, {}));
        store->add(run_of("r5", "2026-12-04T10:00:00.000Z", "B", "line 1", true, {{0, R"({"thd_db":-61.5})"}}));
        reader_ = open_run_reader(file_.path());
    }

    // Collects what the reader hands to its callback. The figures are asked for in this order, so
    // means[0] is the THD and means[1] the SNR in the tests.
    std::vector<RunFigures> all(const RunFilter& filter, std::uint64_t pageRuns) {
        std::vector<RunFigures> runs;
        reader_->for_each_run(filter, {"thd_db", "snr_db"}, pageRuns, [&](const RunFigures& run) { runs.push_back(run); });
        return runs;
    }

    // Declared before the reader, so it is destroyed after it: the reader is gone before its
    // directory is removed.
    StoreFile file_;
    std::unique_ptr<RunReader> reader_;
};

TEST_F(RunReaderTest, EveryRunOnceInTimeOrderWhateverThePageSize) {
    // Pages of 2 split as r1 r2, r3 r4, r5, with the boundary between the two runs of one time.
    // Paging by time alone would lose or repeat one of them there; pages of 2000 hold everything
    // at once.
    for (const std::uint64_t page : {1u, 2u, 3u, 2000u}) {
        std::vector<std::string> ids;
        for (const RunFigures& run : all({}, page)) {
            ids.push_back(run.id);
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"})) << "pages of " << page;
    }
}

TEST_F(RunReaderTest, FramesAreAveragedPerChannelSkippingNulls) {
    const std::vector<RunFigures> runs = all({}, 2);
    ASSERT_EQ(runs.size(), 5u);
    ASSERT_EQ(runs[0].channels.size(), 1u);
    EXPECT_EQ(runs[0].channels[0].means[0], -61.0);  // (-60 + -62) / 2
    EXPECT_EQ(runs[0].channels[0].means[1], 80.0);   // the null left out
    // r2 has one frame in each of two channels, which must stay apart and not be averaged
    // together.
    ASSERT_EQ(runs[1].channels.size(), 2u);
    EXPECT_EQ(runs[1].channels[1].channel, 1u);
    EXPECT_EQ(runs[1].channels[1].means[0], -50.0);
    EXPECT_FALSE(runs[2].channels[0].means[1].has_value());  // no frame has an SNR
    EXPECT_TRUE(runs[3].channels.empty());                    // no frames
    EXPECT_EQ(runs[4].planSha256, "ab");
}

// Pages of a single run make the filter hold on every page, not just the first.
TEST_F(RunReaderTest, FiltersChooseTheRuns) {
    std::vector<std::string> ids;
    for (const RunFigures& run : all(only_unit("B"), 1)) {
        ids.push_back(run.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"r2", "r5"}));
    RunFilter since;
    // A date without a time takes in that whole day: r4 at 10:00 on it and r5 a day later.
    since.since = "2026-12-03";
    EXPECT_EQ(all(since, 1).size(), 2u);
    RunFilter failed;
    failed.failedOnly = true;
    EXPECT_EQ(all(failed, 1).size(), 2u);
    RunFilter station;
    station.station = "line 2";
    EXPECT_EQ(reader_->yields(station).runs, 2u);
    EXPECT_EQ(reader_->units(station, 10).units, 2u);
}

// r1, r4 and r5 passed. The five runs fall on four days, and 2026-12-02 has both failures, so its
// passed count is 0.
TEST_F(RunReaderTest, YieldsAreCountedByPlanStationAndDay) {
    const Yields yields = reader_->yields({});
    EXPECT_EQ(yields.runs, 5u);
    EXPECT_EQ(yields.passed, 3u);
    ASSERT_EQ(yields.byPlan.size(), 1u);
    EXPECT_EQ(yields.byPlan[0].label, "plan.toml");
    ASSERT_EQ(yields.byStation.size(), 2u);
    EXPECT_EQ((std::vector<std::uint64_t>{yields.byStation[0].runs, yields.byStation[0].passed}),
              (std::vector<std::uint64_t>{3, 2}));  // line 1: r1, r2, r5
    ASSERT_EQ(yields.byDay.size(), 4u);
    EXPECT_EQ(yields.byDay[1].key, "2026-12-02");
    EXPECT_EQ(yields.byDay[1].runs, 2u);
    EXPECT_EQ(yields.byDay[1].passed, 0u);
}

// A unit counts as failing by its latest run. A passed with r1 and then failed with r3; B failed
// with r2 and then passed with r5, so it comes second and is not in the failing total.
TEST_F(RunReaderTest, UnitsFailingFirstThenFailedBeforeThenPassing) {
    const Units units = reader_->units({}, 10);
    EXPECT_EQ(units.units, 3u);
    EXPECT_EQ(units.failing, 1u);
    ASSERT_EQ(units.rows.size(), 3u);
    EXPECT_EQ(units.rows[0].unit, "A");  // its latest run, r3, failed
    EXPECT_EQ(units.rows[0].latestRunId, "r3");
    EXPECT_EQ(units.rows[0].latestReasons, "thd");
    EXPECT_EQ(units.rows[1].unit, "B");  // r2 failed, r5 passed
    EXPECT_EQ((std::vector<std::uint64_t>{units.rows[1].runs, units.rows[1].failed}),
              (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(units.rows[2].unit, "C");
    const Units limited = reader_->units({}, 1);
    EXPECT_EQ(limited.rows.size(), 1u);
    EXPECT_EQ(limited.units, 3u) << "the totals count every unit, not the ones listed";
}

// All five runs carry the digest "ab", so the plan comes back once, with its count of runs and its
// text.
TEST_F(RunReaderTest, PlansOncePerDigest) {
    const std::vector<StoredPlan> plans = reader_->plans({});
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].runs, 5u);
    EXPECT_EQ(plans[0].text, "[limits]\nmax_thd_db = -40\n");
}

// Reading must not leave an empty database behind at a mistyped path. The directory exists, so
// nothing but the lacking file stands in the way.
TEST(RunReader, AMissingStoreIsNotMade) {
    StoreFile file;
    EXPECT_THROW(open_run_reader(file.path()), StoreError);
    EXPECT_FALSE(std::filesystem::exists(file.path()));
}

}  // namespace
}  // namespace toneprobe::store

namespace toneprobe::store {
namespace {

// A run with response points and no frames. The plan argument replaces only the digest, and the
// plan's name stays the same, so runs are told apart by digest. Units are named after the id.
RunRecord response_run(const std::string& id, const std::string& at, const std::string& plan, bool passed,
                       std::vector<std::optional<double>> responseDb) {
    RunRecord run = run_of(id, at, "U-" + id, "line 1", passed, {});
    run.planSha256 = plan;
    run.summary = R"({"offset_db":0.5})";
    for (std::size_t i = 0; i < responseDb.size(); ++i) {
        // Frequencies go 100, 200, 300 Hz by position. A missing response still makes a point, so
        // the ones after it keep their frequencies.
        run.points.push_back({i, 100.0 * static_cast<double>(i + 1), responseDb[i], passed, "", "{}"});
    }
    return run;
}

// The newest response runs of one plan, each with its finite points in
// frequency order; runs of other plans and runs of frames left out.
TEST(RunReaderResponses, TheNewestRunsOfThePlanWithTheirFinitePoints) {
    const StoreFile file;
    {
        std::unique_ptr<Store> store = open_store(file.path());
        store->add(response_run("old", "2026-12-01T10:00:00.000Z", "mask", true, {1.0, 2.0}));
        store->add(response_run("mid", "2026-12-02T10:00:00.000Z", "mask", false, {3.0, std::nullopt, 4.0}));
        store->add(response_run("new", "2026-12-03T10:00:00.000Z", "mask", true, {5.0, 6.0}));
        store->add(response_run("other", "2026-12-04T10:00:00.000Z", "elsewhere", true, {7.0}));
        store->add(run_of("frames", "2026-12-05T10:00:00.000Z", "A", "line 1", true, {{0, R"({"thd_db":-60})"}}));
        // Has the wanted digest but neither points nor frames. It is newer than the others and
        // must still not count as a response run.
        RunRecord framesOfMask = run_of("frames2", "2026-12-05T11:00:00.000Z", "A", "line 1", true, {});
        framesOfMask.planSha256 = "mask";
        store->add(framesOfMask);
    }
    const std::unique_ptr<RunReader> reader = open_run_reader(file.path());
    // runs counts all that match the filter, while ids are the newest up to the limit, listed
    // oldest first: a limit of 2 still counts 3 and gives mid and new.
    struct Case {
        std::uint64_t limit;
        RunFilter filter;
        std::uint64_t runs;
        std::vector<std::string> ids;
    };
    RunFilter failed;
    failed.failedOnly = true;
    const Case cases[] = {
        {10, {}, 3, {"old", "mid", "new"}},
        {2, {}, 3, {"mid", "new"}},
        {10, failed, 1, {"mid"}},
        {10, only_unit("U-old"), 1, {"old"}},
    };
    for (const Case& c : cases) {
        const StoredResponses got = reader->responses(c.filter, "mask", c.limit);
        EXPECT_EQ(got.runs, c.runs);
        std::vector<std::string> ids;
        for (const StoredResponse& response : got.newest) {
            ids.push_back(response.id);
        }
        EXPECT_EQ(ids, c.ids);
    }
    const StoredResponses all = reader->responses({}, "mask", 10);
    ASSERT_EQ(all.newest.size(), 3u);
    const StoredResponse& mid = all.newest[1];
    EXPECT_EQ(mid.status, "fail");
    EXPECT_EQ(mid.unit, "U-mid");
    EXPECT_EQ(mid.summary, R"({"offset_db":0.5})");
    // The point at 200 Hz had no response and is left out, and 4.0 stays at 300 Hz.
    const std::vector<std::pair<double, double>> points{{100.0, 3.0}, {300.0, 4.0}};
    EXPECT_EQ(mid.points, points);
    // An unknown digest gives an empty result and not an error.
    EXPECT_EQ(reader->responses({}, "none", 10).runs, 0u);
}

}  // namespace
}  // namespace toneprobe::store
