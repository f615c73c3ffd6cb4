// The values one field of a synthesizer's parameter record may take, and the one it starts with.
#pragma once

namespace Weftor {

// A field's closed range [minimum, maximum] and its default. Each parameter record owns the
// ranges of its fields (see ImageSynthesizerParams::rangedFields); the parameter panels offer
// exactly these ranges, the project reader clamps a stored value into them and the command line
// refuses a value outside them, so that the three cannot drift apart.
//
// name is the field's name as written in project files (its XML child). Integer fields hold
// whole numbers in minimum, maximum and defaultValue.
struct ParamRange {
    const char* name;
    double minimum;
    double maximum;
    double defaultValue;

    bool contains(int value) const;
    // Compared in float, the precision of the field: 0.001f counts as the minimum 0.001.
    bool contains(float value) const;
    int clamp(int value) const;
    // A value that is not finite (it reads as no number at all) becomes the default.
    float clamp(float value) const;
};

} // namespace Weftor
