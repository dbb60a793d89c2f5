/*
 * Exercises the SQLite store and the spool that holds runs for it, on real files in temporary
 * directories. Most tests build runs with one generator, pass them through the store and compare
 * what comes back field by field, doubles by their bits. Raw SQL on a separate connection sets up
 * states the store would not make itself, such as a foreign table or a refusing trigger, and looks
 * at the tables without relying on the store's own reading. The spool tests move runs from the
 * spool's own store into a target and check what remains on both sides.
 */
#include <sqlite3.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "spool.hpp"
#include "store.hpp"

namespace toneprobe::store {
namespace {

// Declared first in each test that uses it, so it is destroyed last, after the stores declared
// later have closed their files.
class TemporaryDir {
public:
    TemporaryDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "toneprobe-store-XXXXXX").string();
        // mkdtemp fills in the X's in place and returns the same buffer, which is copied here
        // before pattern goes out of scope.
        path_ = mkdtemp(pattern.data());
    }
    ~TemporaryDir() { std::filesystem::remove_all(path_); }
    // Only joins the path and creates nothing, so it also serves for files that must be missing.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs SQL on the file directly, as another program would.
void run_sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // A failed ASSERT leaves this function only; the calling test goes on.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(result, SQLITE_OK) << (message != nullptr ? message : "");
    // SQLite allocated the message, so SQLite has to free it; on success it is still null, which
    // sqlite3_free accepts.
    sqlite3_free(message);
    sqlite3_close(db);
}

// The first column of the first row, as text ("" without one).
std::string first_value(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    std::string value;
    // An SQL NULL has no text and gives "" as well, so a test cannot tell it from an empty value
    // or from no row.
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
        // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied
        // first.
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Fills every part of a run, with values that mostly differ from field to field, so that two
// columns mixed up would show. Tests rely on its 3 frames, 2 points and 2 notes when they count
// rows, and on its failing status when they filter.
RunRecord sample_run(const std::string& id, const std::string& recordedAt, const std::string& unit) {
    RunRecord run;
    run.id = id;
    run.recordedAt = recordedAt;
    run.unit = unit;
    run.station = "line 2";
    run.fixture = "F7";
    run.operatorName = "kim";
    run.toolVersion = "1.2.3";
    run.recordSchema = 3;
    run.planName = "speaker.toml";
    run.planText = "device = \"speaker\"\n";
    run.planSha256 = "ab12";
    run.inputName = "take.wav";
    run.inputSha256 = "cd34";
    run.recordingPath = "/var/lib/toneprobe/recordings/cd34.wav";
    run.settings = R"(["--max-thd-db=-40","--glitches"])";
    run.status = "fail";
    run.reasons = "thd level";
    // The sum is 0.30000000000000004 and not the double nearest to 0.3, so storing it through
    // rounded text would change it.
    run.latencyMs = 0.1 + 0.2;  // bits that no short decimal gives
    run.summary = R"({"verdict":"fail","reasons":["thd","level"]})";
    // Ordered by index and then channel: channels 0 and 1 of frame 0, then channel 0 of frame 1.
    // The comparison goes by position, so loading has to return this order.
    run.frames = {{0, 0, 0.0, true, "", R"({"frame":0,"thd_db":-61.25})"},
                  {1, 0, 0.0, true, "", R"({"frame":0,"channel":1})"},
                  {0, 1, 4096.0 / 48000.0, false, "thd", R"({"frame":1,"thd_db":-12.5})"}};
    // The second point has no response, which must come back as absent and not as 0, and a
    // frequency with no exact binary value.
    run.points = {{0, 100.0, 0.1 + 0.2, true, "", R"({"frequency_hz":100.0,"response_db":0.30000000000000004})"},
                  {1, 1000.0 / 3.0, std::nullopt, false, "response_low response_high", R"({"response_db":null})"}};
    run.notes = {{"note", "0.5 s skipped"}, {"glitch", R"({"channel":0,"at_s":0.25})"}};
    return run;
}

RunFilter unit_filter(const std::string& unit) {
    RunFilter filter;
    filter.unit = unit;
    return filter;
}

// Compares two runs field by field, so that a failure names the field. A field added to the run
// has to be added here too, or the tests will not notice when it is lost.
void expect_same_run(const RunRecord& got, const RunRecord& want) {
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.recordedAt, want.recordedAt);
    EXPECT_EQ(got.unit, want.unit);
    EXPECT_EQ(got.station, want.station);
    EXPECT_EQ(got.fixture, want.fixture);
    EXPECT_EQ(got.operatorName, want.operatorName);
    EXPECT_EQ(got.toolVersion, want.toolVersion);
    EXPECT_EQ(got.recordSchema, want.recordSchema);
    EXPECT_EQ(got.planName, want.planName);
    EXPECT_EQ(got.planText, want.planText);
    EXPECT_EQ(got.planSha256, want.planSha256);
    EXPECT_EQ(got.inputName, want.inputName);
    EXPECT_EQ(got.inputSha256, want.inputSha256);
    EXPECT_EQ(got.recordingPath, want.recordingPath);
    EXPECT_EQ(got.settings, want.settings);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.reasons, want.reasons);
    // An ASSERT, because the lines below dereference both values; when neither is present there is
    // nothing more to compare.
    ASSERT_EQ(got.latencyMs.has_value(), want.latencyMs.has_value());
    if (want.latencyMs) {
        // Comparing the bits demands the very same double, with no tolerance, and also tells 0.0
        // from -0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*got.latencyMs), std::bit_cast<std::uint64_t>(*want.latencyMs));
    }
    EXPECT_EQ(got.summary, want.summary);
    // Sizes must agree before the loop, which indexes got by the positions of want.
    ASSERT_EQ(got.frames.size(), want.frames.size());
    for (std::size_t i = 0; i < want.frames.size(); ++i) {
        EXPECT_EQ(got.frames[i].channel, want.frames[i].channel) << "frame " << i;
        EXPECT_EQ(got.frames[i].index, want.frames[i].index) << "frame " << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.frames[i].startSeconds),
                  std::bit_cast<std::uint64_t>(want.frames[i].startSeconds))
            << "frame " << i;
        EXPECT_EQ(got.frames[i].passed, want.frames[i].passed) << "frame " << i;
        EXPECT_EQ(got.frames[i].reasons, want.frames[i].reasons) << "frame " << i;
        EXPECT_EQ(got.frames[i].record, want.frames[i].record) << "frame " << i;
    }
    ASSERT_EQ(got.points.size(), want.points.size());
    for (std::size_t i = 0; i < want.points.size(); ++i) {
        EXPECT_EQ(got.points[i].index, want.points[i].index) << "point " << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.points[i].frequencyHz),
                  std::bit_cast<std::uint64_t>(want.points[i].frequencyHz))
            << "point " << i;
        // Whether a response is there is compared first, so that a missing one is never
        // dereferenced.
        ASSERT_EQ(got.points[i].responseDb.has_value(), want.points[i].responseDb.has_value()) << "point " << i;
        if (want.points[i].responseDb) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*got.points[i].responseDb),
                      std::bit_cast<std::uint64_t>(*want.points[i].responseDb))
                << "point " << i;
        }
        EXPECT_EQ(got.points[i].passed, want.points[i].passed) << "point " << i;
        EXPECT_EQ(got.points[i].reasons, want.points[i].reasons) << "point " << i;
        EXPECT_EQ(got.points[i].record, want.points[i].record) << "point " << i;
    }
    ASSERT_EQ(got.notes.size(), want.notes.size());
    for (std::size_t i = 0; i < want.notes.size(); ++i) {
        EXPECT_EQ(got.notes[i].kind, want.notes[i].kind);
        EXPECT_EQ(got.notes[i].body, want.notes[i].body);
    }
}

TEST(SqliteStore, KeepsARunWholeAndReturnsItUnchanged) {
    const TemporaryDir dir;
    const RunRecord run = sample_run("run-1", "2026-12-25T10:00:00.000Z", "SN-1");
    // The store is a temporary and is destroyed at the end of this statement, so the run must be
    // in the file before the next one opens it.
    open_store(dir.file("runs.sqlite"))->add(run);
    // Read back by another connection, as a later process would.
    const std::optional<RunRecord> loaded = open_store(dir.file("runs.sqlite"))->load("run-1");
    ASSERT_TRUE(loaded);
    expect_same_run(*loaded, run);
    // Write-ahead logging is recorded in the database file itself, so this separate connection
    // sees the mode that the store set.
    EXPECT_EQ(first_value(dir.file("runs.sqlite"), "PRAGMA journal_mode"), "wal");
}

// The id alone decides whether a run is known: the second add brings another unit under the same
// id, returns false and writes nothing.
TEST(SqliteStore, AddingARunTwiceKeepsOneCopy) {
    const TemporaryDir dir;
    const std::unique_ptr<Store> store = open_store(dir.file("runs.sqlite"));
    RunRecord run = sample_run("run-1", "2026-12-25T10:00:00.000Z", "SN-1");
    EXPECT_TRUE(store->add(run));
    run.unit = "SN-2";  // a second delivery never changes the first
    EXPECT_FALSE(store->add(run));
    EXPECT_EQ(first_value(dir.file("runs.sqlite"), "SELECT count(*) FROM runs"), "1");
    // The child tables are counted too, since a repeated add that skipped only the runs row would
    // double them to 6, 4 and 4.
    EXPECT_EQ(first_value(dir.file("runs.sqlite"), "SELECT count(*) FROM frames"), "3");
    EXPECT_EQ(first_value(dir.file("runs.sqlite"), "SELECT count(*) FROM run_notes"), "2");
    EXPECT_EQ(first_value(dir.file("runs.sqlite"), "SELECT count(*) FROM response_points"), "2");
    EXPECT_EQ(store->load("run-1")->unit, "SN-1");
}

TEST(SqliteStore, ListsNewestFirstWithEachFilter) {
    const TemporaryDir dir;
    const std::unique_ptr<Store> store = open_store(dir.file("runs.sqlite"));
    // The three runs differ in time, unit, station, plan and status, so that each filter picks its
    // own subset. Only a passes, and only c has another plan.
    RunRecord a = sample_run("a", "2026-12-24T09:00:00.000Z", "SN-1");
    a.status = "pass";
    a.reasons = "";
    RunRecord b = sample_run("b", "2026-12-25T09:00:00.000Z", "SN-2");
    b.station = "line 3";
    RunRecord c = sample_run("c", "2026-12-25T11:00:00.000Z", "SN-1");
    c.planName = "mic.toml";
    c.planSha256 = "ef56";
    // Added as b, a, c, which is neither time order nor its reverse, so the listing has to sort.
    for (const RunRecord* run : {&b, &a, &c}) {
        store->add(*run);
    }
    // Applies one change to a fresh filter and joins the ids found, so a short string shows both
    // the choice and the order: "cb" means c is newer than b.
    const auto ids = [&](const auto& choose) {
        RunFilter filter;
        choose(filter);
        std::string text;
        for (const RunSummary& run : store->list(filter)) {
            text += run.id;
        }
        return text;
    };
    EXPECT_EQ(ids([](RunFilter&) {}), "cba");
    EXPECT_EQ(ids([](RunFilter& f) { f.unit = "SN-1"; }), "ca");
    EXPECT_EQ(ids([](RunFilter& f) { f.station = "line 3"; }), "b");
    EXPECT_EQ(ids([](RunFilter& f) { f.plan = "mic.toml"; }), "c");
    // The plan filter takes a digest as well as a name: a and b share "ab12".
    EXPECT_EQ(ids([](RunFilter& f) { f.plan = "ab12"; }), "ba");
    EXPECT_EQ(ids([](RunFilter& f) { f.since = "2026-12-25"; }), "cb");
    EXPECT_EQ(ids([](RunFilter& f) { f.failedOnly = true; }), "cb");
    EXPECT_EQ(ids([](RunFilter& f) { f.unit = "SN-1"; f.failedOnly = true; }), "c");
    // The limit applies after the sorting, so the newest run is what remains.
    EXPECT_EQ(ids([](RunFilter& f) { f.limit = 1; }), "c");
    // at(0) throws if nothing was found, where an index would read past an empty list.
    const RunSummary listed = store->list(unit_filter("SN-2")).at(0);
    EXPECT_EQ(listed.frameCount, 3u);
    EXPECT_EQ(listed.reasons, "thd level");
    EXPECT_EQ(listed.fixture, "F7");
}

// Outside input (a scanned serial, a file name) goes in as data, never as
// SQL, and comes back as it went in.
TEST(SqliteStore, HostileStringsAreKeptAsData) {
    const TemporaryDir dir;
    const std::unique_ptr<Store> store = open_store(dir.file("runs.sqlite"));
    // Covers a quote that would end an SQL string, HTML, a double quote, the parameter forms
    // SQLite knows, and non-ASCII text with a tab.
    const std::string hostile[] = {"'); DROP TABLE runs;--", "<script>alert(1)</script>", "\" OR 1=1 --",
                                   "$1 ?1 :name @x", "ünïcødé\ttab"};
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        // The index becomes the last digit of the seconds, which keeps times distinct and well
        // formed for up to ten strings. The text is also the id, so load has to find a run by it.
        RunRecord run = sample_run(hostile[i], "2026-12-25T10:00:0" + std::to_string(i) + ".000Z", hostile[i]);
        run.station = hostile[i];
        run.inputName = hostile[i];
        // Not JSON, and still expected back unchanged: the store must keep a frame's record as
        // text without parsing it.
        run.frames[0].record = hostile[i];
        ASSERT_TRUE(store->add(run)) << hostile[i];
    }
    for (const std::string& text : hostile) {
        const std::vector<RunSummary> found = store->list(unit_filter(text));
        ASSERT_EQ(found.size(), 1u) << text;
        EXPECT_EQ(found[0].id, text);
        EXPECT_EQ(found[0].station, text);
        EXPECT_EQ(found[0].inputName, text);
        EXPECT_EQ(store->load(text)->frames[0].record, text);
    }
    // One row for each string also shows that the table is still there.
    EXPECT_EQ(first_value(dir.file("runs.sqlite"), "SELECT count(*) FROM runs"), std::to_string(std::size(hostile)));
}

// A store that an earlier schema made: upgraded in place when opened, its
// run kept with what that schema had of it, and written to afterwards.
TEST(SqliteStore, UpgradesAStoreOfAnEarlierSchema) {
    // What the old run must hold after the upgrade. Fields that its schema did not have come back
    // empty: version 1 gives no latency and no notes, and recording path and settings appear only
    // with version 3.
    struct Case {
        const char* fixture;
        const char* fixtureName;  // what the old run says of who and where ("" when its schema had no column)
        std::optional<double> latencyMs;
        std::size_t notes;
        const char* recordingPath;
        const char* settings;
    };
    const Case cases[] = {
        {"schema_v1.sql", "", std::nullopt, 0, "", ""},
        {"schema_v2.sql", "F2", 12.25, 1, "", ""},
        {"schema_v3.sql", "F3", 12.25, 1, "/srv/recordings/beef.wav", R"(["--glitches"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const TemporaryDir dir;
        const std::string path = dir.file("old.sqlite");
        // The old store is made by running its SQL script, so the test starts from a file that the
        // current code did not write.
        run_sql(path, read_file(std::string(TONEPROBE_STORE_TEST_DATA_DIR "/") + c.fixture));
        const std::unique_ptr<Store> store = open_store(path);
        // Read before anything is loaded or added: opening alone has to bring the version up to
        // date.
        EXPECT_EQ(first_value(path, "SELECT version FROM schema_version"), std::to_string(kStoreSchemaVersion));
        const std::optional<RunRecord> old = store->load("0f5e2a7c-0000-4000-8000-000000000001");
        ASSERT_TRUE(old);
        EXPECT_EQ(old->unit, "SN-OLD-1");
        EXPECT_EQ(old->fixture, c.fixtureName);
        EXPECT_EQ(old->latencyMs, c.latencyMs);
        EXPECT_EQ(old->recordingPath, c.recordingPath);
        EXPECT_EQ(old->settings, c.settings);
        // None of the three old runs has response points, so the upgrade must give an empty list
        // here.
        EXPECT_TRUE(old->points.empty());
        EXPECT_EQ(old->notes.size(), c.notes);
        ASSERT_EQ(old->frames.size(), 2u);
        EXPECT_EQ(old->frames[1].reasons, "thd");
        const RunRecord run = sample_run("new", "2026-12-25T10:00:00.000Z", "SN-NEW");
        ASSERT_TRUE(store->add(run));
        // A second connection reads the new run in full, so the upgraded tables have a place for
        // every field, including those the old schema did not have.
        expect_same_run(*open_store(path)->load("new"), run);
        EXPECT_EQ(store->list({}).size(), 2u);
    }
}

TEST(SqliteStore, RefusesWhatItCannotUse) {
    const TemporaryDir dir;
    const std::string newer = dir.file("newer.sqlite");
    // Creates a store of the current version and closes it at once; the version is then raised by
    // one, as a later program would leave it.
    open_store(newer);
    const std::string later = std::to_string(kStoreSchemaVersion + 1);
    run_sql(newer, "UPDATE schema_version SET version = " + later);
    const std::string foreign = dir.file("foreign.sqlite");
    // A table of the same name from some other program: without a version it must be refused, not
    // taken over.
    run_sql(foreign, "CREATE TABLE runs (x TEXT)");
    struct Case {
        std::string path;
        OpenMode mode;
        const char* message;
    };
    const std::string newerMessage = "schema version " + later + " is not one this toneprobe knows (it writes version " +
                                     std::to_string(kStoreSchemaVersion) + ")";
    // The cases hold plain pointers, so newerMessage has to outlive them.
    const Case cases[] = {
        {newer, OpenMode::CreateOrOpen, newerMessage.c_str()},
        {foreign, OpenMode::CreateOrOpen, "has a runs table but no schema version"},
        {dir.file("missing.sqlite"), OpenMode::OpenExisting, "unable to open database file"},
    };
    for (const Case& c : cases) {
        try {
            open_store(c.path, c.mode);
            // Reached only if opening did not throw. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.path << " was opened";
        } catch (const StoreError& error) {
            // Looks for the cause and the path within the message, so the wording around them may
            // change.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos) << error.what();
        }
    }
    // The newer store is left as it was.
    EXPECT_EQ(first_value(newer, "SELECT version FROM schema_version"), later);
}

// The run "already" is in both places, as after a delivery whose removal from the spool did not
// happen. It has to leave the spool without a second copy, counted as present and not as
// delivered.
TEST(Spool, DeliversEachRunOnceAndEmptiesItself) {
    const TemporaryDir dir;
    const std::string spool = dir.file("spool");
    const std::unique_ptr<Store> store = open_store(dir.file("runs.sqlite"));
    store->add(sample_run("already", "2026-12-25T09:00:00.000Z", "SN-0"));
    spool_run(spool, sample_run("already", "2026-12-25T09:00:00.000Z", "SN-0"));
    spool_run(spool, sample_run("r1", "2026-12-25T10:00:00.000Z", "SN-1"));
    spool_run(spool, sample_run("r2", "2026-12-25T11:00:00.000Z", "SN-2"));
    // Only the owner may enter the spool, whatever the process's umask would otherwise allow.
    EXPECT_EQ(std::filesystem::status(spool).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const SyncCounts first = sync_spool(spool, *store);
    EXPECT_EQ(first.delivered, 2u);
    EXPECT_EQ(first.present, 1u);
    // A second pass finds nothing, since the first removed what it delivered and what was present
    // already.
    const SyncCounts second = sync_spool(spool, *store);
    EXPECT_EQ(second.delivered + second.present, 0u);
    EXPECT_EQ(store->list({}).size(), 3u);
    expect_same_run(*store->load("r2"), sample_run("r2", "2026-12-25T11:00:00.000Z", "SN-2"));
    // The spool keeps its runs in a store of its own, so it can be opened and listed like any
    // other.
    EXPECT_TRUE(open_store(spool_file(spool))->ids().empty());
}

// One refused run must not hold up the rest. The refused r1 lies between r0 and r2 in time, so r2
// arriving shows that the pass went on after the failure.
TEST(Spool, DeliversEveryRunTheStoreTakesAndKeepsTheOthers) {
    const TemporaryDir dir;
    const std::string spool = dir.file("spool");
    const std::string target = dir.file("runs.sqlite");
    const std::unique_ptr<Store> store = open_store(target);
    // Makes SQLite itself abort the insert of unit SN-1, so the store meets a real database error
    // with the trigger's text in it.
    run_sql(target,
            "CREATE TRIGGER refuse_sn1 BEFORE INSERT ON runs WHEN NEW.unit = 'SN-1' "
            "BEGIN SELECT RAISE(ABORT, 'unit SN-1 refused'); END");
    spool_run(spool, sample_run("r0", "2026-12-25T09:00:00.000Z", "SN-0"));
    spool_run(spool, sample_run("r1", "2026-12-25T10:00:00.000Z", "SN-1"));
    spool_run(spool, sample_run("r2", "2026-12-25T11:00:00.000Z", "SN-2"));

    const SyncCounts first = sync_spool(spool, *store);
    EXPECT_EQ(first.delivered, 2u);
    ASSERT_EQ(first.left.size(), 1u);
    EXPECT_EQ(first.left[0].id, "r1");
    EXPECT_NE(first.left[0].problem.find("unit SN-1 refused"), std::string::npos) << first.left[0].problem;
    // Only the refused run stays in the spool, ready for the next pass.
    EXPECT_EQ(open_store(spool_file(spool))->ids(), std::vector<std::string>{"r1"});
    EXPECT_EQ(store->ids(), (std::vector<std::string>{"r0", "r2"}));
    // A refused run leaves no frames behind: it goes in whole or not at all.
    EXPECT_EQ(first_value(target, "SELECT COUNT(*) FROM frames WHERE run_id = 'r1'"), "0");

    // With the trigger gone the same pass delivers r1, unchanged by the failed attempt.
    run_sql(target, "DROP TRIGGER refuse_sn1");
    const SyncCounts second = sync_spool(spool, *store);
    EXPECT_EQ(second.delivered, 1u);
    EXPECT_TRUE(second.left.empty());
    expect_same_run(*store->load("r1"), sample_run("r1", "2026-12-25T10:00:00.000Z", "SN-1"));
    EXPECT_TRUE(open_store(spool_file(spool))->ids().empty());
}

TEST(RunId, IsAVersion4UuidAndNeverRepeats) {
    const std::string a = new_run_id();
    const std::string b = new_run_id();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    // In the 8-4-4-4-12 layout the version digit is at 8 + 1 + 4 + 1 = 14, and the variant digit,
    // one of 8, 9, a and b, is five further on at 19.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    // Only the length is compared, 24 characters down to milliseconds and the Z, because the time
    // itself changes from run to run.
    EXPECT_EQ(utc_now().size(), std::string("2026-12-25T14:25:27.123Z").size());
}

}  // namespace
}  // namespace toneprobe::store
