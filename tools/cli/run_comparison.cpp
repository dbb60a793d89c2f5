/*
 * Lists where a stored run and a new judging of it differ, column by column and JSON value by JSON
 * value. compare_runs goes through verdict, reasons, frames, points, summary and glitches, and the
 * helpers append to one list, which stays empty when nothing compared differs. Doubles are
 * compared by their bits, with no tolerance. Frames are paired by index and channel, points and
 * glitches by position.
 */
#include "run_comparison.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include <fmt/format.h>

#include "report_fields.hpp"

namespace toneprobe::cli {
namespace {

// The record's JSON, or the text itself as a string when it is not JSON
// (a store changed by hand), so that it still compares as different.
Json parsed(const std::string& text) {
    // The last argument turns exceptions off: bad text gives a discarded value instead of a throw.
    Json value = Json::parse(text, nullptr, false);
    return value.is_discarded() ? Json(text) : value;
}

std::string shown(const Json& value) { return dump_line(value); }

// A double the same only with the same bits; a whole number never the
// same as a double.
bool same_number(const Json& a, const Json& b) {
    if (a.is_number_float() && b.is_number_float()) {
        // Bits tell 0.0 from -0.0, which == would call equal, and find a NaN the same as its own
        // copy, which == would not.
        return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    }
    // Both must be whole numbers: Json's own == would also accept 1 against 1.0, hiding a change
    // of type.
    return a.is_number_integer() && b.is_number_integer() && a == b;
}

// "frame 2 channel 0: thd_db", "summary: channels[0].frames".
std::string member(const std::string& field, const std::string& key) {
    // A trailing colon marks a prefix that has no key yet. `summary:` with `channels` gives
    // `summary: channels`; after the index `[0]`, the key `frames` is joined with a dot.
    return field.ends_with(':') ? field + " " + key : field + "." + key;
}

// Walks both values, noting each leaf that differs under `field`.
void compare_json(const std::string& field, const Json& stored, const Json& now, std::vector<Difference>& out) {
    if (stored.is_object() && now.is_object()) {
        for (const auto& [key, value] : stored.items()) {
            // Skipped at every depth, here and in the second loop, so that the same recording
            // judged under another name does not count as different.
            if (key == "file") {
                continue;
            }
            // A key missing from `now` is compared as null, so a stored null and an absent key are
            // the same. The contains() check is needed because [] on a const object must not be
            // given a missing key.
            compare_json(member(field, key), value, now.contains(key) ? now[key] : Json(), out);
        }
        // Takes only the keys the stored side lacks; those on both sides were compared above and
        // would be listed twice.
        for (const auto& [key, value] : now.items()) {
            if (key != "file" && !stored.contains(key)) {
                compare_json(member(field, key), Json(), value, out);
            }
        }
        return;
    }
    // Arrays of unequal length are not paired by element, as one extra entry would shift all that
    // follow; they fall through and are listed whole, as one difference.
    if (stored.is_array() && now.is_array() && stored.size() == now.size()) {
        for (std::size_t i = 0; i < stored.size(); ++i) {
            compare_json(fmt::format("{}[{}]", field, i), stored[i], now[i], out);
        }
        return;
    }
    // One number is enough to choose same_number, which then finds a number and a string or null
    // different.
    const bool same = stored.is_number() || now.is_number() ? same_number(stored, now) : stored == now;
    if (!same) {
        out.push_back({field, shown(stored), shown(now)});
    }
}

void compare_text(const std::string& field, const std::string& stored, const std::string& now,
                  std::vector<Difference>& out) {
    if (stored != now) {
        out.push_back({field, stored, now});
    }
}

std::string frame_name(const store::FrameRecord& frame) {
    return fmt::format("frame {} channel {}", frame.index, frame.channel);
}

// `(column)` sets the record's own fields apart from the fields of its JSON, which is compared
// last: the two are stored separately, so either can differ alone.
void compare_frame(const store::FrameRecord& stored, const store::FrameRecord& now, std::vector<Difference>& out) {
    const std::string name = frame_name(stored);
    if (std::bit_cast<std::uint64_t>(stored.startSeconds) != std::bit_cast<std::uint64_t>(now.startSeconds)) {
        out.push_back({name + ": start_s (column)", fmt::format("{}", stored.startSeconds),
                       fmt::format("{}", now.startSeconds)});
    }
    compare_text(name + ": verdict (column)", stored.passed ? "pass" : "fail", now.passed ? "pass" : "fail", out);
    compare_text(name + ": reasons (column)", stored.reasons, now.reasons, out);
    compare_json(name + ":", parsed(stored.record), parsed(now.record), out);
}

std::string show_db(const std::optional<double>& value) { return value ? fmt::format("{}", *value) : "none"; }

// Two empty values are the same and one empty value differs; the bits are read only when both are
// there.
bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() &&
           (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
}

void compare_point(const store::PointRecord& stored, const store::PointRecord& now, std::vector<Difference>& out) {
    const std::string name = fmt::format("point {}", stored.index);
    if (!same_bits(stored.frequencyHz, now.frequencyHz)) {
        out.push_back({name + ": frequency_hz (column)", fmt::format("{}", stored.frequencyHz),
                       fmt::format("{}", now.frequencyHz)});
    }
    if (!same_bits(stored.responseDb, now.responseDb)) {
        out.push_back({name + ": response_db (column)", show_db(stored.responseDb), show_db(now.responseDb)});
    }
    compare_text(name + ": verdict (column)", stored.passed ? "pass" : "fail", now.passed ? "pass" : "fail", out);
    compare_text(name + ": reasons (column)", stored.reasons, now.reasons, out);
    compare_json(name + ":", parsed(stored.record), parsed(now.record), out);
}

std::vector<std::string> glitches(const store::RunRecord& run) {
    std::vector<std::string> bodies;
    // Keeps the notes' order, by which glitches are paired later; notes of other kinds are not
    // compared.
    for (const store::RunNote& note : run.notes) {
        if (note.kind == "glitch") {
            bodies.push_back(note.body);
        }
    }
    return bodies;
}

// What a live run's summary says of its stream rather than of its
// recording, which judging the recording again cannot give.
constexpr const char* kLiveFacts[] = {"latency_ms", "latency_drift_samples", "stream_latency_ms", "stream_faults",
                                      "saved_recording"};

Json recording_summary(const std::string& text) {
    Json summary = parsed(text);
    if (summary.is_object()) {
        for (const char* key : kLiveFacts) {
            // Erasing a key that is not there does nothing, so a summary without live facts passes
            // through unchanged.
            summary.erase(key);
        }
    }
    return summary;
}

}  // namespace

std::vector<Difference> compare_runs(const store::RunRecord& stored, const store::RunRecord& now) {
    std::vector<Difference> out;
    compare_text("verdict", stored.status, now.status, out);
    compare_text("reasons", stored.reasons, now.reasons, out);
    const auto key = [](const store::FrameRecord& frame) { return std::pair(frame.index, frame.channel); };
    // A merge, which needs both lists in ascending order of index, then channel. With frames 0 and
    // 2 stored and 0 and 1 judged now, all on one channel, 0 is compared, 1 is listed as absent
    // from the store and 2 as absent now.
    std::size_t j = 0;
    for (const store::FrameRecord& frame : stored.frames) {
        while (j < now.frames.size() && key(now.frames[j]) < key(frame)) {
            out.push_back({frame_name(now.frames[j++]), "absent", "judged"});
        }
        if (j < now.frames.size() && key(now.frames[j]) == key(frame)) {
            compare_frame(frame, now.frames[j++], out);
        } else {
            out.push_back({frame_name(frame), "stored", "absent"});
        }
    }
    // Whatever is left comes after the last stored frame, or is the whole list when nothing was
    // stored.
    for (; j < now.frames.size(); ++j) {
        out.push_back({frame_name(now.frames[j]), "absent", "judged"});
    }
    // Paired by position, not by frequency: with three points stored and two now, the first two
    // are compared and the third is listed as absent.
    for (std::size_t i = 0; i < std::max(stored.points.size(), now.points.size()); ++i) {
        if (i >= now.points.size()) {
            out.push_back({fmt::format("point {}", stored.points[i].index), "stored", "absent"});
        } else if (i >= stored.points.size()) {
            out.push_back({fmt::format("point {}", now.points[i].index), "absent", "judged"});
        } else {
            compare_point(stored.points[i], now.points[i], out);
        }
    }
    compare_json("summary:", recording_summary(stored.summary), recording_summary(now.summary), out);
    const std::vector<std::string> storedGlitches = glitches(stored);
    const std::vector<std::string> nowGlitches = glitches(now);
    for (std::size_t i = 0; i < std::max(storedGlitches.size(), nowGlitches.size()); ++i) {
        // A glitch that one side lacks is compared as null, so its whole body is listed as a
        // single difference.
        compare_json(fmt::format("glitch {}:", i), i < storedGlitches.size() ? parsed(storedGlitches[i]) : Json(),
                     i < nowGlitches.size() ? parsed(nowGlitches[i]) : Json(), out);
    }
    return out;
}

}  // namespace toneprobe::cli
