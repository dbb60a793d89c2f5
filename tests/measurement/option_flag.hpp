// The command-line flag a settings table's key must have: --, then the key
// with each _ as -.
#pragma once

#include <string>
#include <string_view>

namespace toneprobe::measure::test {

inline std::string flag_of(std::string_view key) {
    std::string flag = "--";
    for (const char c : key) {
        flag += c == '_' ? '-' : c;
    }
    return flag;
}

}  // namespace toneprobe::measure::test
