// BrushSettings: the state of one map brush of the edit view.
#pragma once

// Size is a fraction of the map width (the radius in map pixels is trunc(size * width));
// hardness and opacity run 0..1; value is what the scale and mask brushes write (the direction
// brush writes the stroke's running direction instead). The mask brush always paints hard,
// opaque and without edge repeat.
struct BrushSettings {
    bool active = false;
    float size = 0.05f;
    float hardness = 1.f;
    float opacity = 1.f;
    float value = 1.f;
    bool edgeRepeat = true;

    static BrushSettings directionDefaults() { return BrushSettings(); }
    static BrushSettings scaleDefaults() { return BrushSettings(); }
    static BrushSettings maskDefaults()
    {
        BrushSettings b;
        b.value = 0.f;
        b.edgeRepeat = false;
        return b;
    }
};
