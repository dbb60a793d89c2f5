// The response settings table: one name per setting, each row filling its
// own field from the texts the tool's options take.
#include "response_settings_table.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "option_flag.hpp"

namespace toneprobe::measure {
namespace {

using test::flag_of;

// Current and old names go into one set, so an old name can clash neither with another old name
// nor with any current one. The lookups compare addresses: find_response_setting must return the
// table's own row, not a copy or an equal row.
TEST(ResponseSettingsTable, NamesEachSettingOneWayInPlansPythonAndOptions) {
    std::set<std::string_view> names;
    for (const ResponseSettingRow& row : response_settings_table()) {
        EXPECT_EQ(row.flag, flag_of(row.key)) << row.key;
        EXPECT_TRUE(names.insert(row.key).second) << row.key << " named twice";
        EXPECT_EQ(find_response_setting(row.key), &row) << row.key;
        if (!row.oldKey.empty()) {
            EXPECT_EQ(row.oldFlag, flag_of(row.oldKey)) << row.key;
            EXPECT_TRUE(names.insert(row.oldKey).second) << row.oldKey << " named twice";
            EXPECT_EQ(find_response_setting(row.oldKey), &row) << row.oldKey;
        }
        if (!row.needs.empty()) {
            // A row's needs must itself be a name that the lookup knows.
            EXPECT_NE(find_response_setting(row.needs), nullptr) << row.key << " needs " << row.needs;
        }
    }
    EXPECT_EQ(find_response_setting("min_level"), find_response_setting("min_level_dbfs"));
    EXPECT_EQ(find_response_setting("upper"), nullptr);  // the mask's, read with the mask
}

// A text as an option would give it, and a predicate on the layer it fills. Where two settings are
// easily swapped, such as lead and tail, the predicate also requires the other's field to be
// empty.
struct FillCase {
    const char* key;
    const char* text;
    std::function<bool(const ResponseSettingsLayer&)> filled;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by it; otherwise it
// would print the struct's raw bytes.
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.key << " " << c.text; }

class ResponseFills : public testing::TestWithParam<FillCase> {};

// A row wired to another setting's field would fill the wrong one.
TEST_P(ResponseFills, TheFieldOfItsOwnSetting) {
    const FillCase& c = GetParam();
    const ResponseSettingRow* row = find_response_setting(c.key);
    ASSERT_NE(row, nullptr);
    // An empty problem text means the value is accepted; this is settled before read_setting gets
    // the text.
    ASSERT_EQ(setting_problem(*row, c.text), "");
    // A fresh layer for each case, so a field found set was set by this row's fill.
    ResponseSettingsLayer layer;
    row->fill(layer, read_setting(*row, c.text));
    EXPECT_TRUE(c.filled(layer));
}

using L = const ResponseSettingsLayer&;
// The fractions are sums of powers of two, so they compare exactly with ==. Resolution is given as
// "1/12" and smoothing as "3", which covers both ways of writing a fraction of an octave.
const std::vector<FillCase> kFillCases{
    FillCase{"sweep", "20:20000", [](L l) { return l.sweepHz == std::pair{20.0, 20000.0} && !l.stepsHz; }},
    FillCase{"steps", "100:1000", [](L l) { return l.stepsHz == std::pair{100.0, 1000.0} && !l.sweepHz; }},
    FillCase{"per_octave", "6", [](L l) { return l.perOctave == 6u; }},
    FillCase{"step_seconds", "0.5", [](L l) { return l.stepSeconds == 0.5 && !l.settleSeconds; }},
    FillCase{"settle", "0.25", [](L l) { return l.settleSeconds == 0.25 && !l.stepSeconds; }},
    FillCase{"lead", "0.125", [](L l) { return l.leadSeconds == 0.125 && !l.tailSeconds; }},
    FillCase{"tail", "0.375", [](L l) { return l.tailSeconds == 0.375 && !l.leadSeconds; }},
    FillCase{"seconds", "2", [](L l) { return l.seconds == 2.0; }},
    FillCase{"level_dbfs", "-12", [](L l) { return l.levelDbfs == -12.0 && !l.minLevelDbfs; }},
    FillCase{"resolution", "1/12", [](L l) { return l.resolutionPerOctave == 12u && !l.smoothingPerOctave; }},
    FillCase{"smoothing", "3", [](L l) { return l.smoothingPerOctave == 3u && !l.resolutionPerOctave; }},
    FillCase{"min_level", "-50", [](L l) { return l.minLevelDbfs == -50.0 && !l.levelDbfs; }},
};

INSTANTIATE_TEST_SUITE_P(EveryRow, ResponseFills, testing::ValuesIn(kFillCases));

// A new row without a fill case fails here. Cases are matched through the lookup, so one may use
// either the current or the old name of its setting.
TEST(ResponseSettingsTable, HasAFillCaseForEveryRow) {
    for (const ResponseSettingRow& row : response_settings_table()) {
        const bool covered = std::any_of(kFillCases.begin(), kFillCases.end(),
                                         [&](const FillCase& c) { return find_response_setting(c.key) == &row; });
        EXPECT_TRUE(covered) << row.key;
    }
}

}  // namespace
}  // namespace toneprobe::measure
