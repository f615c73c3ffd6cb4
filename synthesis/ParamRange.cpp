// Range checks of parameter fields.
#include "ParamRange.h"

#include <algorithm>
#include <cmath>

namespace Weftor {

bool ParamRange::contains(int value) const
{
    return value >= minimum && value <= maximum;
}

bool ParamRange::contains(float value) const
{
    // NaN fails both comparisons and so counts as outside.
    return value >= float(minimum) && value <= float(maximum);
}

int ParamRange::clamp(int value) const
{
    return std::clamp(value, int(minimum), int(maximum));
}

float ParamRange::clamp(float value) const
{
    // std::clamp would hand NaN back unchanged, since its comparisons are both false; an infinity
    // also takes the default, not the nearer bound.
    if (!std::isfinite(value))
        return float(defaultValue);
    return std::clamp(value, float(minimum), float(maximum));
}

} // namespace Weftor
