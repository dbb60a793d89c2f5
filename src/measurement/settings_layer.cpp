/*
 * Lays one layer of limits over another: apply_to writes just the fields its layer sets, so when
 * several layers are applied in turn, the last one to set a field wins.
 */
#include "settings_layer.hpp"

namespace toneprobe::measure {
namespace {

template <typename T>
void set_if(const std::optional<T>& value, T& field) {
    if (value) {
        field = *value;
    }
}

// Chosen when the target is itself optional; an unset value leaves it as it was rather than
// clearing it.
template <typename T>
void set_if(const std::optional<T>& value, std::optional<T>& field) {
    if (value) {
        field = value;
    }
}

}  // namespace

void PartialLimits::apply_to(Limits& limits) const {
    set_if(minLevelDbfs, limits.min_level_dbfs);
    set_if(expectHz, limits.expect_hz);
    set_if(tolerance, limits.tolerance);
    set_if(low, limits.low);
    set_if(high, limits.high);
    set_if(maxThdDb, limits.max_thd_db);
    set_if(minSnrDb, limits.min_snr_db);
    set_if(levelMinDbfs, limits.level_min_dbfs);
    set_if(levelMaxDbfs, limits.level_max_dbfs);
}

}  // namespace toneprobe::measure
