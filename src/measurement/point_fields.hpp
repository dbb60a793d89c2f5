// The fixed vocabulary of a response point's fields, each with its name as
// printed and how it is read from a point, in the order every front end
// lists them: the tool's JSON, JSON Lines, CSV and text table and the
// Python package's columns.  A new point figure is its member of
// ResponsePoint, its computation and one row here; renaming or removing a
// field is a schema change.
#pragma once

#include <array>
#include <string_view>

#include "response.hpp"

namespace toneprobe::measure {

struct PointField {
    std::string_view name;
    double (*read)(const ResponsePoint& point);  // may be infinite: a harmonic not counted, snr_db without silence
};

namespace detail {
template <unsigned K>
double harmonic_db(const ResponsePoint& p) {
    return p.harmonic_db[K - 2];
}
}  // namespace detail

inline constexpr auto kPointFields = std::to_array<PointField>({
    {"frequency_hz", [](const ResponsePoint& p) { return p.frequency_hz; }},
    {"response_db", [](const ResponsePoint& p) { return p.response_db; }},
    {"phase_deg", [](const ResponsePoint& p) { return p.phase_deg; }},
    {"h2_db", detail::harmonic_db<2>},
    {"h3_db", detail::harmonic_db<3>},
    {"h4_db", detail::harmonic_db<4>},
    {"h5_db", detail::harmonic_db<5>},
    {"h6_db", detail::harmonic_db<6>},
    {"h7_db", detail::harmonic_db<7>},
    {"h8_db", detail::harmonic_db<8>},
    {"h9_db", detail::harmonic_db<9>},
    {"h10_db", detail::harmonic_db<10>},
    {"thd_db", [](const ResponsePoint& p) { return p.thd_db; }},
    {"hohd_db", [](const ResponsePoint& p) { return p.hohd_db; }},
    {"snr_db", [](const ResponsePoint& p) { return p.snr_db; }},
});

}  // namespace toneprobe::measure
