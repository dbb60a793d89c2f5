/*
 * Turns a test plan, TOML or JSON, into a layer of analysis settings. The text first becomes one
 * JSON document, by conversion for TOML and with a check for repeated keys for JSON; PlanReader
 * then walks it with the measurement layer's settings table, which supplies the keys, the checks
 * and the place each value goes. Numbers and settings are turned back into the text an option
 * would carry, so a plan and the command line are judged by the same rules. The first problem
 * found ends the reading with a ToolError that names the plan.
 */
#include "test_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "channel_choice.hpp"
#include "display_text.hpp"
#include "plan_values.hpp"
#include "setting_values.hpp"
#include "settings_table.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

using json = nlohmann::json;

// Reads one parsed plan. The methods hand values down and build up `where`, the path of the
// current table, so that a message can point at a key such as "limits.max_thd_db".
class PlanReader {
public:
    // `response`, when given, receives the plan's [response] table, which
    // is read and checked whether it is wanted or not.
    PlanReader(std::string name, std::optional<ResponsePlan>* response)
        : name_(std::move(name)), response_(response) {}

    // Unknown keys are refused before any value is read, so a misspelt key is reported ahead of a
    // bad value at the top level. Settings the plan leaves out stay unset in the layer.
    SettingsLayer read(const json& document) const {
        if (!document.is_object()) {
            fail("", "the plan must be a table of settings");
        }
        std::set<std::string> known{"device", "channels", "limits", "channel", "store", "keep_recordings", "response"};
        // Adds only the settings that are not limits: a limit written at the top level, outside
        // [limits] and [[channel]], is refused as unknown instead of being ignored.
        add_keys(known, false);
        check_keys(document, "", known);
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
        if (document.contains("keep_recordings")) {
            if (!document["keep_recordings"].is_string() || document["keep_recordings"].get<std::string>().empty()) {
                fail("keep_recordings", "must be a directory's path");
            }
            layer.keepRecordings = document["keep_recordings"].get<std::string>();
        }
        if (document.contains("channels")) {
            layer.channels = channels(document["channels"]);
        }
        if (document.contains("response")) {
            ResponsePlan response = read_response_table(document["response"], name_);
            if (response_ != nullptr) {
                *response_ = std::move(response);
            }
        }
        // Limits are passed over here because they are read from their own tables below, where
        // `where` names the table.
        for (const measure::SettingRow& row : measure::settings_table()) {
            if (row.scope != measure::SettingScope::Limit) {
                read_setting(document, row, "", layer, layer.limits);
            }
        }
        if (document.contains("limits")) {
            layer.limits = limits(document["limits"], "limits", false, layer);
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
                const auto index = static_cast<unsigned>(whole(list[i]["index"], where + ".index", measure::kChannelIndexRange));
                // Assigning twice would silently drop the first table's limits. Two tables with
                // index 0 give "channel[1]: channel 0 is given twice": the position in the list,
                // then the channel.
                if (layer.perChannel.contains(index)) {
                    fail(where, fmt::format("channel {} is given twice", index));
                }
                // The channel keeps only what its own table says; the general [limits] are not
                // merged in here.
                layer.perChannel[index] = limits(list[i], where, true, layer);
            }
        }
        return layer;
    }

private:
    // Does not return, so the code after a failed check may rely on the value being valid. An
    // empty key stands for the plan as a whole and leaves out the middle part of the message.
    [[noreturn]] void fail(const std::string& key, const std::string& problem) const {
        throw ToolError(key.empty() ? fmt::format("{}: {}", name_, problem)
                                    : fmt::format("{}: {}: {}", name_, key, problem));
    }

    // nlohmann's objects iterate in sorted order, so of several unknown keys the alphabetically
    // first is named, not the first in the file. The key is the plan's own text and is escaped for
    // the message.
    void check_keys(const json& table, const std::string& where, std::set<std::string> known) const {
        for (const auto& [key, value] : table.items()) {
            if (!known.contains(key)) {
                fail(where.empty() ? escape_name(key) : where + "." + escape_name(key), "unknown setting");
            }
        }
    }

    // A whole number in `range`, judged as the layer judges the option's text.
    std::uint64_t whole(const json& value, const std::string& key, measure::WholeRange range) const {
        // Only the type is checked here; fractions and signs are left to the check on the text.
        if (!value.is_number()) {
            fail(key, "must be a whole number");
        }
        const std::string text = plan_number_text(value);
        if (const std::string problem = measure::whole_number_problem(text, range); !problem.empty()) {
            fail(key, problem);
        }
        // Depends on the check above: std::stoull alone would read "2.5" as 2, wrap "-1" to a huge
        // value and throw its own exception on overflow.
        return std::stoull(text);
    }

    // The result is already escaped for display, so it is not the plan's raw string.
    std::string text(const json& value, const std::string& key) const {
        if (!value.is_string()) {
            fail(key, "must be a string");
        }
        return escape_name(value.get<std::string>());
    }

    // "all", an index or a list of them, judged as the option's text.
    ChannelChoice channels(const json& value) const {
        if (value.is_string() && value.get<std::string>() == "all") {
            return measure::read_channel_choice("all");
        }
        // A single value is wrapped, so 0 and [0] take the same path and both give "0", while [0,
        // 1] gives "0,1".
        const json list = value.is_array() ? value : json::array({value});
        std::string text;
        for (const json& item : list) {
            // "all" counts only on its own: inside a list, or as any other string, it is refused
            // here.
            if (!item.is_number()) {
                fail("channels", "must be a whole number");
            }
            if (!text.empty()) {
                text += ',';
            }
            text += plan_number_text(item);
        }
        // An empty list would otherwise go on as empty text, so it gets a message of its own.
        if (list.empty()) {
            fail("channels", "names no channel");
        }
        if (const std::string problem = measure::channel_choice_problem(text); !problem.empty()) {
            fail("channels", problem);
        }
        return measure::read_channel_choice(text);
    }

    // The table's keys of a table of limits (`limits`), or of the plan's
    // top level, old names included.
    static void add_keys(std::set<std::string>& known, bool limits) {
        for (const measure::SettingRow& row : measure::settings_table()) {
            // Equality picks one half of the table: the limit rows when `limits` is true, the
            // remaining rows when it is false. Each setting is thus known in one kind of table.
            if ((row.scope == measure::SettingScope::Limit) == limits) {
                known.emplace(row.key);
                // An empty old key means the setting was not renamed; adding it would make "" an
                // accepted key.
                if (!row.oldKey.empty()) {
                    known.emplace(row.oldKey);
                }
            }
        }
    }

    // Reads [limits] or one [[channel]] table into fresh limits. `layer` is passed on only because
    // a row's fill takes both destinations.
    PartialLimits limits(const json& table, const std::string& where, bool channelTable, SettingsLayer& layer) const {
        if (!table.is_object()) {
            fail(where, "must be a table of limits");
        }
        std::set<std::string> known;
        add_keys(known, true);
        if (channelTable) {
            // `index` is not in the settings table and is read by the caller, so it has to be
            // allowed by hand, and only for a channel.
            known.insert("index");
        }
        check_keys(table, where, known);
        PartialLimits limits;
        for (const measure::SettingRow& row : measure::settings_table()) {
            if (row.scope == measure::SettingScope::Limit) {
                read_setting(table, row, where, layer, limits);
            }
        }
        // Runs once the whole table is read, since it judges the limits together, which the check
        // on a single value cannot do. setting_key is passed for the names, so a message speaks of
        // plan keys.
        if (const std::string problem = measure::limits_problem(limits, measure::setting_key); !problem.empty()) {
            fail(where, problem);
        }
        return limits;
    }

    // The table's setting `row` from `table` when it is there (under its
    // name or its old one, not both), read from the text the tool's option
    // would get, so that the layer takes and refuses it as it does the
    // option's.
    void read_setting(const json& table, const measure::SettingRow& row, const std::string& where,
                      SettingsLayer& layer, PartialLimits& limits) const {
        const bool underOld = !row.oldKey.empty() && table.contains(std::string(row.oldKey));
        // Picking one of the two would ignore the other without a word, so having both is an error
        // even when the values agree.
        if (underOld && table.contains(std::string(row.key))) {
            fail(where, fmt::format("{} and {} are one setting: give {}", row.oldKey, row.key, row.key));
        }
        // The name as the plan spells it, old or new, so that later messages point at a key the
        // user can find.
        const std::string name(underOld ? row.oldKey : row.key);
        if (!table.contains(name)) {
            return;
        }
        const std::string key = where.empty() ? name : where + "." + name;
        const std::string text = setting_text(table[name], row, key);
        // Must come before read_setting, which gets only text that has passed.
        if (const std::string problem = measure::setting_problem(row, text); !problem.empty()) {
            fail(key, problem);
        }
        // The row itself decides where the value goes, so a new setting needs a table row and no
        // change here.
        row.fill(layer, limits, measure::read_setting(row, text));
    }

    // The value of `row` as the text its option would get.
    std::string setting_text(const json& value, const measure::SettingRow& row, const std::string& key) const {
        // No text means the value has the wrong type for this kind of setting; the message then
        // says which shape is expected.
        const std::optional<std::string> text = plan_value_text(value, row.kind);
        if (!text) {
            fail(key, std::string(plan_value_shape(row.kind)));
        }
        return *text;
    }

    std::string name_;
    // May be null; otherwise the caller's, and it must outlive the reader. It is filled before the
    // limits are read, so a plan that fails later can leave it set.
    std::optional<ResponsePlan>* response_;
};

// `path` opens the file and `name` is only for messages. Binary mode keeps line endings as they
// are in the file. An empty file gives empty text, which is a valid TOML plan that sets nothing
// but not valid JSON.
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
    // The text is parsed, written out as JSON and parsed again. Positions in the file are lost on
    // the way, so only syntax errors can name a line; later messages name the key instead.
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
    // Holds the state of one parse, so each document needs a new object.
    explicit DuplicateKeys(std::string name) : name_(std::move(name)) {}

    // The callback nlohmann calls as it parses. Returning true keeps each value; false would drop
    // it from the document. A repeated key ends the parse by an exception.
    bool operator()(int, json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // member_path works on the parent, so it has to be evaluated before the new level
                // is pushed. In {"channel": [{...}, {...}]} the array gets the path "channel" and
                // its objects "channel[0]" and "channel[1]"; a repeated index in the second is
                // reported as "channel[1].index".
                levels_.push_back({.path = levels_.empty() ? std::string() : member_path(),
                                   .array = event == json::parse_event_t::array_start,
                                   .items = 0,
                                   .key = {},
                                   .keys = {}});
                break;
            case json::parse_event_t::object_end:
            // Back to the parent, whose latest key or item count is still as it was.
            case json::parse_event_t::array_end: levels_.pop_back(); break;
            case json::parse_event_t::key: {
                Level& level = levels_.back();
                level.key = escape_name(parsed.get<std::string>());
                if (!level.keys.insert(level.key).second) {
                    throw ToolError(fmt::format("{}: {}: given twice", name_, member_path()));
                }
                break;
            }
            // Comes for plain values only; objects and arrays inside an array were counted by
            // member_path when they opened. A document that is a lone value has no level, hence
            // the check for empty.
            case json::parse_event_t::value:
                if (!levels_.empty() && levels_.back().array) {
                    ++levels_.back().items;
                }
                break;
        }
        return true;
    }

private:
    // One object or array that is still open. The path is fixed when it opens; the other fields
    // change as its members pass.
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
            // Also moves the count on, so it may be called only once for each element: a second
            // call would name the next one.
            return fmt::format("{}[{}]", level.path, level.items++);
        }
        return level.path.empty() ? level.key : level.path + "." + level.key;
    }

    std::string name_;
    std::vector<Level> levels_;
};

}  // namespace

SettingsLayer read_test_plan(const std::string& path, std::string* planText, std::optional<ResponsePlan>* response) {
    if (path == "-") {
        throw ToolError("--plan needs a file name; standard input is not read as a plan");
    }
    const std::string name = display_name(path);
    const std::string text = read_text(path, name);
    // Handed over before parsing, so the caller has the text even when the plan is then refused.
    if (planText != nullptr) {
        *planText = text;
    }
    return parse_test_plan(text, name, response);
}

SettingsLayer parse_test_plan(const std::string& text, const std::string& name,
                              std::optional<ResponsePlan>* response) {
    json document;
    // The name decides, not the content, and case matters: "plan.JSON" is read as TOML.
    if (name.ends_with(".json")) {
        try {
            document = json::parse(text, DuplicateKeys(name));
        } catch (const json::parse_error& error) {
            throw ToolError(fmt::format("{}: not valid JSON: {}", name, error.what()));
        }
    } else {
        document = toml_as_json(text, name);
    }
    return PlanReader(name, response).read(document);
}

}  // namespace toneprobe::cli
