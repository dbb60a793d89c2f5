// Fills a SQLite store with many made-up runs for timing `toneprobe
// report`: eight stations over a hundred days, one unit a run, four frames a
// run whose figures scatter around a 1 kHz tone, about 3% of runs failing,
// every tenth a loopback run with a latency and a glitch count.  The runs go
// in through the store's own add(), all inside one transaction, so that
// filling takes seconds rather than a disk sync a run.  Not a test.
//
//   toneprobe_fill_store STORE.sqlite [RUNS (100000)]
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "sha256.hpp"
#include "sql_store.hpp"
#include "sqlite_connection.hpp"
#include "store.hpp"

namespace {

using namespace toneprobe::store;

// Passes everything to the connection it wraps, but leaves the
// transactions to whoever holds that connection: every add() becomes part
// of one transaction.
class OneTransaction final : public SqlConnection {
public:
    explicit OneTransaction(SqlConnection& inner) : inner_(inner) {}
    void execute(const std::string& sql) override {
        if (sql != "COMMIT" && sql != "ROLLBACK") {
            inner_.execute(sql);
        }
    }
    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& parameters) override {
        return inner_.query(sql, parameters);
    }
    std::int64_t changes() override { return inner_.changes(); }
    void begin() override {}
    void begin_schema_change() override {}
    bool table_exists(const std::string& table) override { return inner_.table_exists(table); }

private:
    SqlConnection& inner_;
};

constexpr const char* kPlan = R"(device = "phone speaker"
[limits]
max_thd_db = -40
min_snr_db = 50
level_dbfs = [-20, -3]
[[channel]]
index = 0
expect = 1000
tolerance = 2.0
)";

// A frame's record with the keys the tool writes, in its order.
std::string frame_record(std::uint64_t frame, double frequency, double level, double thd, double snr, bool passed,
                         const std::string& reasons) {
    return fmt::format(
        R"({{"file":"take.wav","frame":{0},"channel":0,"start_sample":{1},"start_s":{2},"bin":85,)"
        R"("fundamental_hz":1000,"second_hz":2000,"third_hz":3000,"fundamental_power":5012000,"second_power":501,)"
        R"("third_power":12,"freq_check":true,"magnitude_check":null,"frequency_hz":{3},"level_dbfs":{4},)"
        R"("peak_dbfs":{5},"dc_offset":0.0,"clipped_samples":0,"invalid_samples":0,"thd_db":{6},"thd_percent":0.1,)"
        R"("thdn_db":{6},"snr_db":{7},"verdict":"{8}","reasons":[{9}]}})",
        frame, frame * 4096, static_cast<double>(frame * 4096) / 48000.0, frequency, level, level + 3.01, thd, snr,
        passed ? "pass" : "fail", reasons.empty() ? "" : "\"" + reasons + "\"");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: toneprobe_fill_store STORE.sqlite [RUNS]\n");
        return 2;
    }
    const std::string path = argv[1];
    std::uint64_t runs = 100000;
    if (argc == 3) {
        std::from_chars(argv[2], argv[2] + std::char_traits<char>::length(argv[2]), runs);
    }
    std::filesystem::remove(path);
    std::unique_ptr<SqlConnection> connection = open_sqlite(path, OpenMode::CreateOrOpen);
    SqlConnection& db = *connection;
    std::unique_ptr<Store> store = make_sql_store(std::make_unique<OneTransaction>(db), path);

    std::mt19937_64 random(1);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const std::string planSha = sha256_hex(kPlan);
    db.execute("BEGIN IMMEDIATE");
    for (std::uint64_t i = 0; i < runs; ++i) {
        RunRecord run;
        run.id = fmt::format("00000000-0000-4000-8000-{:012x}", i);
        const std::uint64_t secondOfRuns = i * 100 * 86400 / runs;  // a hundred days
        const std::uint64_t day = secondOfRuns / 86400;
        const std::uint64_t second = secondOfRuns % 86400;
        // 2026-09-01 plus `day` days: September 30, October 31, November 30, then December.
        const unsigned monthDays[] = {30, 31, 30, 31};
        unsigned month = 9;
        std::uint64_t dayOfMonth = day;
        for (unsigned m = 0; dayOfMonth >= monthDays[m]; ++m) {
            dayOfMonth -= monthDays[m];
            ++month;
        }
        run.recordedAt = fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", month, dayOfMonth + 1, second / 3600,
                                     second / 60 % 60, second % 60, i % 1000);
        run.unit = fmt::format("SN-{:07}", i);
        run.station = fmt::format("line {}", i % 8 + 1);
        run.toolVersion = "1.0.0";
        run.recordSchema = 1;
        run.planName = "speaker.toml";
        run.planText = kPlan;
        run.planSha256 = planSha;
        run.inputName = "take.wav";
        // A slow drift in the THD across the hundred days.
        const double drift = 2.0 * static_cast<double>(i) / static_cast<double>(runs);
        const bool failing = uniform(random) < 0.03;
        const bool passed = !failing;
        const std::string reasons = passed ? "" : "frequency_tolerance";
        for (std::uint64_t frame = 0; frame < 4; ++frame) {
            const double frequency = 1000.0 + 0.4 * noise(random) + (failing ? 2.5 : 0.0);
            const double level = -12.0 + 0.3 * noise(random);
            const double thd = -60.0 + drift + 1.5 * noise(random);
            const double snr = 80.0 + 2.0 * noise(random);
            run.frames.push_back({0, frame, static_cast<double>(frame * 4096) / 48000.0, passed, reasons,
                                  frame_record(frame, frequency, level, thd, snr, passed, reasons)});
        }
        run.status = passed ? "pass" : "fail";
        run.reasons = reasons;
        std::string glitches;
        if (i % 10 == 0) {
            run.latencyMs = 12.0 + 0.2 * noise(random);
            glitches = fmt::format(R"(,"glitch_counts":{{"zeros":0,"gap":{},"amplitude_drop":0,"phase_jump":0,)"
                                   R"("click":0}})",
                                   uniform(random) < 0.05 ? 1 : 0);
        }
        run.summary = fmt::format(R"({{"file":"take.wav","frames":4,"passed_frames":{},"verdict":"{}","reasons":[{}],)"
                                  R"("error":null,"channels":[],"notes":[]{}}})",
                                  passed ? 4 : 0, run.status, passed ? "" : "\"frequency_tolerance\"", glitches);
        store->add(run);
    }
    db.execute("COMMIT");
    std::printf("%llu runs in %s\n", static_cast<unsigned long long>(runs), path.c_str());
    return 0;
}
