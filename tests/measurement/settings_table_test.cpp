// The settings table: one name per setting, each row filling its own field,
// and the cross-check on the power limits.
#include "settings_table.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "option_flag.hpp"

namespace toneprobe::measure {
namespace {

using test::flag_of;

// Checks the settings table against itself, then sends one text per setting through find_setting,
// setting_problem and read_setting into the row's fill, which writes to a SettingsLayer or a
// PartialLimits. One list of cases drives the fill tests, and a loop over the table makes sure
// that list reaches each row. The last test gives limits_problem pairs of power limits and
// compares its exact wording.
TEST(SettingsTable, NamesEachSettingOneWayInPlansPythonAndOptions) {
    std::set<std::string_view> names;
    for (const SettingRow& row : settings_table()) {
        EXPECT_EQ(row.flag, flag_of(row.key)) << row.key;
        EXPECT_TRUE(names.insert(row.key).second) << row.key << " named twice";
        if (!row.oldKey.empty()) {
            EXPECT_EQ(row.oldFlag, flag_of(row.oldKey)) << row.key;
            EXPECT_TRUE(names.insert(row.oldKey).second) << row.oldKey << " named twice";
            EXPECT_EQ(find_setting(row.oldKey), &row) << row.oldKey;
        }
        EXPECT_EQ(find_setting(row.key), &row) << row.key;
        if (!row.needs.empty()) {
            EXPECT_NE(find_setting(row.needs), nullptr) << row.key << " needs " << row.needs;
        }
    }
    EXPECT_EQ(find_setting("min_level"), find_setting("min_level_dbfs"));
    EXPECT_EQ(find_setting("max_thd"), nullptr);
}

// One text for one setting. filled gets both targets, since a row may write to either, and is true
// only when the expected field holds the value.
struct FillCase {
    const char* key;
    const char* text;
    std::function<bool(const SettingsLayer&, const PartialLimits&)> filled;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in FillCase's namespace;
// without it a failing case would be shown as raw bytes.
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.key << " " << c.text; }

class Fills : public testing::TestWithParam<FillCase> {};

// A row wired to another setting's field would fill the wrong one.
TEST_P(Fills, TheFieldOfItsOwnSetting) {
    const FillCase& c = GetParam();
    const SettingRow* row = find_setting(c.key);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(setting_problem(*row, c.text), "");
    SettingsLayer layer;
    PartialLimits limits;
    row->fill(layer, limits, read_setting(*row, c.text));
    EXPECT_TRUE(c.filled(layer, limits));
}

// Comparing an empty optional with a value gives false, so such a field left unfilled fails its
// case. low and high, and the two dB limits, also check that their neighbour stayed empty, which
// catches a swapped pair. min_level uses -51 where min_level_dbfs uses -50, and both must land in
// minLevelDbfs.
const std::vector<FillCase> kFillCases{
        FillCase{"offset", "7", [](const SettingsLayer& l, const PartialLimits&) { return l.offset == 7u; }},
        FillCase{"skip", "0.5", [](const SettingsLayer& l, const PartialLimits&) { return l.skipSeconds == 0.5; }},
        FillCase{"hop", "2048", [](const SettingsLayer& l, const PartialLimits&) { return l.hop == 2048u; }},
        FillCase{"frames", "3", [](const SettingsLayer& l, const PartialLimits&) { return l.frames == 3u; }},
        FillCase{"expect", "1500", [](const SettingsLayer&, const PartialLimits& p) { return p.expectHz == 1500u; }},
        FillCase{"tolerance", "1%",
                 [](const SettingsLayer&, const PartialLimits& p) {
                     // The percent sign is kept as a flag and the number is not scaled: 1% reads
                     // as 1.0, not 0.01.
                     return p.tolerance && p.tolerance->value == 1.0 && p.tolerance->percent;
                 }},
        FillCase{"low", "5", [](const SettingsLayer&, const PartialLimits& p) { return p.low == 5u && !p.high; }},
        FillCase{"high", "9", [](const SettingsLayer&, const PartialLimits& p) { return p.high == 9u && !p.low; }},
        FillCase{"max_thd_db", "-40",
                 [](const SettingsLayer&, const PartialLimits& p) { return p.maxThdDb == -40.0 && !p.minSnrDb; }},
        FillCase{"min_snr_db", "50",
                 [](const SettingsLayer&, const PartialLimits& p) { return p.minSnrDb == 50.0 && !p.maxThdDb; }},
        FillCase{"level_dbfs", "-30:-3",
                 [](const SettingsLayer&, const PartialLimits& p) {
                     return p.levelMinDbfs == -30.0 && p.levelMaxDbfs == -3.0;
                 }},
        FillCase{"min_level_dbfs", "-50",
                 [](const SettingsLayer&, const PartialLimits& p) { return p.minLevelDbfs == -50.0; }},
        FillCase{"min_level", "-51",
                 [](const SettingsLayer&, const PartialLimits& p) { return p.minLevelDbfs == -51.0; }},
        FillCase{"require", "95%",
                 [](const SettingsLayer& l, const PartialLimits&) {
                     return l.requirement && l.requirement->percent == 95.0;
                 }}};

INSTANTIATE_TEST_SUITE_P(Table, Fills, testing::ValuesIn(kFillCases));

// A new row gets its case above.
TEST(SettingsTable, HasAFillCaseForEveryRow) {
    for (const SettingRow& row : settings_table()) {
        // Rows are matched by address, so a case written under a row's old name counts for it as
        // well.
        const bool covered = std::any_of(kFillCases.begin(), kFillCases.end(),
                                         [&](const FillCase& c) { return find_setting(c.key) == &row; });
        EXPECT_TRUE(covered) << row.key;
    }
}

struct PowerCase {
    // An optional, because 0 is a limit that can be given: 0 with 1 is accepted.
    std::optional<std::uint32_t> low;
    std::optional<std::uint32_t> high;
    const char* problem;
};

TEST(SettingsTable, PowerLimitsGoTogetherWithLowBelowHigh) {
    const PowerCase cases[] = {
        {std::nullopt, std::nullopt, ""},
        {0, 1, ""},
        {5, std::nullopt, "low and high go together: give both or neither"},
        {std::nullopt, 5, "low and high go together: give both or neither"},
        {5, 5, "low 5 must be below high 5"},
        {4294967295u, 0, "low 4294967295 must be below high 0"},
    };
    // Equal limits are refused. 4294967295, the largest 32-bit value, has to be compared and
    // printed as unsigned: as a signed number it would be -1 and pass as below 0.
    for (const PowerCase& c : cases) {
        PartialLimits limits;
        limits.low = c.low;
        limits.high = c.high;
        EXPECT_EQ(limits_problem(limits, setting_key), c.problem);
    }
    PartialLimits inverted;
    inverted.low = 9;
    inverted.high = 5;
    // The second argument decides how the message names a setting: setting_key gives low,
    // setting_flag gives --low.
    EXPECT_EQ(limits_problem(inverted, setting_flag), "--low 9 must be below --high 5");
}

}  // namespace
}  // namespace toneprobe::measure
