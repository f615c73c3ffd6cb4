// Typing into the parameter panels' editors as a user would.
#pragma once

#include <QAbstractSpinBox>
#include <QString>
#include <QTest>

namespace MorviaTest {

// Types text into a spin box over what it shows and presses Return, which ends the editing.
inline void enter(QAbstractSpinBox* editor, const QString& text)
{
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
}

} // namespace MorviaTest
