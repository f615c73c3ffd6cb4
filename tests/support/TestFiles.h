// Whole-file reads and writes for tests that build or damage files byte by byte.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace MorviaTest {

// The bytes of the file, or empty when it cannot be opened.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Replaces the file's content; false when it cannot be opened or not every byte was written.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

} // namespace MorviaTest
