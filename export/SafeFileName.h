// File names made from names the user typed (surface names), safe on every file system.
#pragma once

#include <QString>

namespace MaterialExport {

// The result holds only ASCII letters, digits, '-', '_' and '.', starts with a letter or digit,
// is at most kMaxLength characters long and is never a name Windows reserves (CON, NUL, COM1,
// ...). Accented letters lose their accents ("Mur é" -> "Mur_e"); other characters outside
// ASCII become "u" and their code point in hex ("石" -> "u77F3"), so names in other scripts
// stay apart; anything else (separators, spaces, control and shell characters) becomes '_',
// with runs of '_' collapsed. A name with nothing usable left becomes "Surface".
class SafeFileName {
public:
    static constexpr int kMaxLength = 64;
    static QString from(const QString& name);
};

} // namespace MaterialExport
