#include "test_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "display_text.hpp"
#include "setting_values.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

using json = nlohmann::json;

class PlanReader {
public:
    explicit PlanReader(std::string name) : name_(std::move(name)) {}

    SettingsLayer read(const json& document) const {
        if (!document.is_object()) {
            fail("", "the plan must be a table of settings");
        }
        check_keys(document, "",
                   {"device", "require", "skip", "channels", "offset", "hop", "frames", "limits", "channel", "store",
                    "response"});
        SettingsLayer layer;
        if (document.contains("device")) {
            layer.device = text(document["device"], "device");
        }
        if (document.contains("store")) {
            if (!document["store"].is_string() || document["store"].get<std::string>().empty()) {
                fail("store", "must be a SQLite file's path or a postgresql:// URL");
            }
            layer.store = document["store"].get<std::string>();
        }
        if (document.contains("require")) {
            layer.requirement = requirement(document["require"]);
        }
        if (document.contains("skip")) {
            layer.skipSeconds = number(document["skip"], "skip", 0, 1e9);
        }
        if (document.contains("channels")) {
            layer.channels = channels(document["channels"]);
        }
        if (document.contains("offset")) {
            layer.offset = whole(document["offset"], "offset", 0, std::numeric_limits<std::int64_t>::max());
        }
        if (document.contains("hop")) {
            layer.hop = whole(document["hop"], "hop", 1, std::numeric_limits<std::int64_t>::max());
        }
        if (document.contains("frames")) {
            layer.frames = whole(document["frames"], "frames", 1, std::numeric_limits<std::int64_t>::max());
        }
        if (document.contains("limits")) {
            layer.limits = limits(document["limits"], "limits", false);
        }
        if (document.contains("response")) {
            layer.response = read_response_table(document["response"], name_);
        }
        if (document.contains("channel")) {
            const json& list = document["channel"];
            if (!list.is_array()) {
                fail("channel", "must be a list of channel tables ([[channel]])");
            }
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::string where = fmt::format("channel[{}]", i);
                if (!list[i].is_object() || !list[i].contains("index")) {
                    fail(where, "must be a table with an index");
                }
                const auto index = static_cast<unsigned>(whole(list[i]["index"], where + ".index", 0, measure::kMaxChannels - 1));
                if (layer.perChannel.contains(index)) {
                    fail(where, fmt::format("channel {} is given twice", index));
                }
                layer.perChannel[index] = limits(list[i], where, true);
            }
        }
        return layer;
    }

private:
    [[noreturn]] void fail(const std::string& key, const std::string& problem) const {
        throw ToolError(key.empty() ? fmt::format("{}: {}", name_, problem)
                                    : fmt::format("{}: {}: {}", name_, key, problem));
    }

    void check_keys(const json& table, const std::string& where, std::set<std::string> known) const {
        for (const auto& [key, value] : table.items()) {
            if (!known.contains(key)) {
                fail(where.empty() ? escape_name(key) : where + "." + escape_name(key), "unknown setting");
            }
        }
    }

    double number(const json& value, const std::string& key, double least, double most) const {
        if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < least ||
            value.get<double>() > most) {
            fail(key, fmt::format("must be a number from {:g} to {:g}", least, most));
        }
        return value.get<double>();
    }

    std::uint64_t whole(const json& value, const std::string& key, std::int64_t least, std::int64_t most) const {
        if (!value.is_number_integer() || value.get<std::int64_t>() < least || value.get<std::int64_t>() > most) {
            fail(key, fmt::format("must be a whole number from {} to {}", least, most));
        }
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }

    std::string text(const json& value, const std::string& key) const {
        if (!value.is_string()) {
            fail(key, "must be a string");
        }
        return escape_name(value.get<std::string>());
    }

    measure::Requirement requirement(const json& value) const {
        if (value.is_string()) {
            if (const auto parsed = measure::parse_requirement(value.get<std::string>())) {
                return *parsed;
            }
        } else if (value.is_number() && value.get<double>() > 0 && value.get<double>() <= 100) {
            return measure::Requirement{.percent = value.get<double>()};
        }
        fail("require", "must be \"all\" or a percentage above 0 and up to 100");
    }

    ChannelChoice channels(const json& value) const {
        if (value.is_string() && value.get<std::string>() == "all") {
            return ChannelChoice{.all = true, .list = {}};
        }
        ChannelChoice choice;
        const json list = value.is_array() ? value : json::array({value});
        for (const json& item : list) {
            const auto channel = static_cast<unsigned>(whole(item, "channels", 0, measure::kMaxChannels - 1));
            if (std::find(choice.list.begin(), choice.list.end(), channel) != choice.list.end()) {
                fail("channels", fmt::format("channel {} is given twice", channel));
            }
            choice.list.push_back(channel);
        }
        if (choice.list.empty()) {
            fail("channels", "names no channel");
        }
        return choice;
    }

    PartialLimits limits(const json& table, const std::string& where, bool channelTable) const {
        if (!table.is_object()) {
            fail(where, "must be a table of limits");
        }
        std::set<std::string> known{"expect",     "tolerance",  "low",        "high",
                                    "max_thd_db", "min_snr_db", "level_dbfs", "min_level"};
        if (channelTable) {
            known.insert("index");
        }
        check_keys(table, where, known);
        const auto key = [&](const char* name) { return where + "." + name; };
        PartialLimits limits;
        constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
        if (table.contains("expect")) {
            limits.expectHz = static_cast<std::uint32_t>(whole(table["expect"], key("expect"), 1, kMaxU32));
        }
        if (table.contains("tolerance")) {
            const json& value = table["tolerance"];
            std::optional<measure::Tolerance> tolerance;
            if (value.is_string()) {
                tolerance = measure::parse_tolerance(value.get<std::string>());
            } else if (value.is_number() && value.get<double>() >= 0 && std::isfinite(value.get<double>())) {
                tolerance = measure::Tolerance{.value = value.get<double>(), .percent = false};
            }
            if (!tolerance) {
                fail(key("tolerance"), "must be a number of Hz from 0, or a percentage such as \"1%\"");
            }
            limits.tolerance = tolerance;
        }
        if (table.contains("low") != table.contains("high")) {
            fail(where, "low and high go together: give both or neither");
        }
        if (table.contains("low")) {
            limits.low = static_cast<std::uint32_t>(whole(table["low"], key("low"), 0, kMaxU32));
            limits.high = static_cast<std::uint32_t>(whole(table["high"], key("high"), 0, kMaxU32));
            if (const std::string problem = measure::power_limits_problem(*limits.low, *limits.high); !problem.empty()) {
                fail(where, problem);
            }
        }
        if (table.contains("max_thd_db")) {
            limits.maxThdDb = number(table["max_thd_db"], key("max_thd_db"), -400, 400);
        }
        if (table.contains("min_snr_db")) {
            limits.minSnrDb = number(table["min_snr_db"], key("min_snr_db"), -400, 400);
        }
        if (table.contains("min_level")) {
            limits.minLevelDbfs = number(table["min_level"], key("min_level"), -400, 400);
        }
        if (table.contains("level_dbfs")) {
            const json& range = table["level_dbfs"];
            if (!range.is_array() || range.size() != 2) {
                fail(key("level_dbfs"), "must be [min, max] in dBFS");
            }
            limits.levelMinDbfs = number(range[0], key("level_dbfs"), -400, 400);
            limits.levelMaxDbfs = number(range[1], key("level_dbfs"), -400, 400);
            if (*limits.levelMinDbfs > *limits.levelMaxDbfs) {
                fail(key("level_dbfs"), "min must not be above max");
            }
        }
        return limits;
    }

    std::string name_;
};

std::string read_text(const std::string& path, const std::string& name) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw ToolError(fmt::format("{}: cannot open the test plan: {}", name, std::strerror(errno)));
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        throw ToolError(fmt::format("{}: cannot read the test plan", name));
    }
    return text.str();
}

// TOML is read with toml++ and handed on as JSON, so both forms meet one
// reader with one set of messages.
json toml_as_json(const std::string& text, const std::string& name) {
    try {
        const toml::table table = toml::parse(text, std::string_view(name));
        std::ostringstream out;
        out << toml::json_formatter{table};
        return json::parse(out.str());
    } catch (const toml::parse_error& error) {
        throw ToolError(
            fmt::format("{}: line {}: not valid TOML: {}", name, error.source().begin.line, error.description()));
    }
}

// Refuses a key given twice in one object, at any depth, as TOML does: the
// JSON parser itself would keep the last one silently.  Tracks where the
// parser is, so the message names the key as the plan's other messages do.
class DuplicateKeys {
public:
    explicit DuplicateKeys(std::string name) : name_(std::move(name)) {}

    bool operator()(int, json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                levels_.push_back({.path = levels_.empty() ? std::string() : member_path(),
                                   .array = event == json::parse_event_t::array_start,
                                   .items = 0,
                                   .key = {},
                                   .keys = {}});
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end: levels_.pop_back(); break;
            case json::parse_event_t::key: {
                Level& level = levels_.back();
                level.key = escape_name(parsed.get<std::string>());
                if (!level.keys.insert(level.key).second) {
                    throw ToolError(fmt::format("{}: {}: given twice", name_, member_path()));
                }
                break;
            }
            case json::parse_event_t::value:
                if (!levels_.empty() && levels_.back().array) {
                    ++levels_.back().items;
                }
                break;
        }
        return true;
    }

private:
    struct Level {
        std::string path;  // "channel[1]"; "" for the document
        bool array = false;
        std::size_t items = 0;  // of an array, the ones passed
        std::string key;        // of an object, the latest
        std::set<std::string> keys;
    };

    // Where the next value of the innermost level goes.
    std::string member_path() {
        Level& level = levels_.back();
        if (level.array) {
            return fmt::format("{}[{}]", level.path, level.items++);
        }
        return level.path.empty() ? level.key : level.path + "." + level.key;
    }

    std::string name_;
    std::vector<Level> levels_;
};

}  // namespace

SettingsLayer read_test_plan(const std::string& path, std::string* planText) {
    if (path == "-") {
        throw ToolError("--plan needs a file name; standard input is not read as a plan");
    }
    const std::string name = display_name(path);
    const std::string text = read_text(path, name);
    if (planText != nullptr) {
        *planText = text;
    }
    json document;
    if (path.ends_with(".json")) {
        try {
            document = json::parse(text, DuplicateKeys(name));
        } catch (const json::parse_error& error) {
            throw ToolError(fmt::format("{}: not valid JSON: {}", name, error.what()));
        }
    } else {
        document = toml_as_json(text, name);
    }
    return PlanReader(name).read(document);
}

}  // namespace toneprobe::cli
