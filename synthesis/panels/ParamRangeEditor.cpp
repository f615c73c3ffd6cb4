// Record ranges onto spin boxes.
#include "ParamRangeEditor.h"

#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSpinBox>

// Puts a range's limits and then its default into a spin box, in that order because setValue
// clamps to the limits in force, with signals blocked until return.
void ParamRangeEditor::apply(QSpinBox* editor, const Weftor::ParamRange& range)
{
    const QSignalBlocker blocker(editor);
    editor->setRange(int(range.minimum), int(range.maximum));
    editor->setValue(int(range.defaultValue));
}

void ParamRangeEditor::apply(QDoubleSpinBox* editor, const Weftor::ParamRange& range)
{
    const QSignalBlocker blocker(editor);
    editor->setRange(range.minimum, range.maximum);
    editor->setValue(range.defaultValue);
}
