// Spin boxes that offer exactly the range a parameter record gives for their field.
#pragma once

#include "ParamRange.h"

class QDoubleSpinBox;
class QSpinBox;

// Applied when a panel is built, after its form: the record's range replaces whatever the form
// set, so that a form cannot offer a value the record's readers would clamp or refuse. The
// editor shows the range's default until the panel shows the record's value; its signals stay
// blocked, so applying a range writes nothing.
class ParamRangeEditor {
public:
    static void apply(QSpinBox* editor, const Weftor::ParamRange& range);
    static void apply(QDoubleSpinBox* editor, const Weftor::ParamRange& range);
};
