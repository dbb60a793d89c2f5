// Reading a store for a report: what the runs add up to, computed by the
// database (yields, units), and the runs themselves one page at a time, so
// that memory stays bounded whatever the store holds.  Every value goes in
// through bound parameters; everything comes back as plain records, the
// frames' figures averaged run by run in SQL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_record.hpp"

namespace toneprobe::store {

struct YieldRow {
    std::string key;    // the plan's SHA-256, the station, or the day (2026-12-25); "" when absent
    std::string label;  // the plan's name; for a station or day, the key again
    std::uint64_t runs = 0;
    std::uint64_t passed = 0;
};

struct Yields {
    std::uint64_t runs = 0;
    std::uint64_t passed = 0;
    std::vector<YieldRow> byPlan;     // most runs first
    std::vector<YieldRow> byStation;  // by name
    std::vector<YieldRow> byDay;      // oldest first
};

// A unit and its latest run.
struct UnitRow {
    std::string unit;  // "" for runs without one
    std::uint64_t runs = 0;
    std::uint64_t failed = 0;  // runs that did not pass
    std::string latestStatus;
    std::string latestReasons;
    std::string latestAt;
    std::string latestStation;
    std::string latestRunId;
};

struct Units {
    std::uint64_t units = 0;
    std::uint64_t failing = 0;  // units whose latest run did not pass
    // Failing units first (the latest run did not pass), then the ones that
    // failed before, then the rest; each group newest first.  At most the
    // limit asked for.
    std::vector<UnitRow> rows;
};

struct StoredPlan {
    std::string sha256;
    std::string name;
    std::string text;
    std::uint64_t runs = 0;
};

// A run as the report charts it: its frames' figures already averaged by
// the database, channel by channel.
struct ChannelMeans {
    unsigned channel = 0;
    std::vector<std::optional<double>> means;  // one a key asked for; none when no frame has a number there
};

struct RunFigures {
    std::string id;
    std::string recordedAt;
    std::string unit;
    std::string planSha256;
    std::string status;
    std::optional<double> latencyMs;
    std::string glitchSummary;          // the summary JSON object when it counts glitches, else ""
    std::vector<ChannelMeans> channels;  // by channel; none for a run without frames
};

// A stored response as the report draws it: its points' response_db
// against frequency, the points where response_db is not finite left out.
struct StoredResponse {
    std::string id;
    std::string recordedAt;
    std::string unit;
    std::string status;
    std::string summary;  // the run's summary JSON object (its offset_db: how a floating mask was fitted)
    std::vector<std::pair<double, double>> points;  // (frequency_hz, response_db), by frequency
};

struct StoredResponses {
    std::uint64_t runs = 0;               // the chosen runs of the plan that have response points
    std::vector<StoredResponse> newest;   // the newest of them, at most the limit asked for, oldest first
};

class RunReader {
public:
    virtual ~RunReader() = default;
    virtual Yields yields(const RunFilter& filter) = 0;
    virtual Units units(const RunFilter& filter, std::uint64_t limit) = 0;
    // The plans the chosen runs were judged against, one per SHA-256.
    virtual std::vector<StoredPlan> plans(const RunFilter& filter) = 0;
    // Hands every chosen run to `each`, oldest first, `pageRuns` runs read
    // at a time, with the mean over its frames of each number that the
    // frames' JSON records hold at `keys` (top-level keys: "thd_db").
    virtual void for_each_run(const RunFilter& filter, const std::vector<std::string>& keys, std::uint64_t pageRuns,
                              const std::function<void(const RunFigures&)>& each) = 0;
    // The chosen response runs judged against the plan `planSha256`: how
    // many, and the newest `limit` with their points.
    virtual StoredResponses responses(const RunFilter& filter, const std::string& planSha256,
                                      std::uint64_t limit) = 0;
};

// Opens an existing store for reading (upgrading its schema as any opener
// does); throws StoreError.
std::unique_ptr<RunReader> open_run_reader(const std::string& where);

}  // namespace toneprobe::store
