// Turning a user's name into a portable file name.
#include "SafeFileName.h"

#include <QRegularExpression>
#include <QVector>

namespace MaterialExport {

namespace {

bool portable(uint c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.';
}

} // namespace

QString SafeFileName::from(const QString& name)
{
    QString out;
    const QVector<uint> codes = name.toUcs4();
    for (uint c : codes) {
        if (portable(c)) {
            out += QChar(c);
            continue;
        }
        if (c < 0x80) {
            out += QLatin1Char('_');
            continue;
        }
        // An accented Latin letter decomposes into its base letter and combining marks.
        const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
        QString base;
        bool onlyMarks = true;
        for (QChar d : decomposed) {
            if (d.unicode() < 0x80 && portable(d.unicode()))
                base += d;
            else if (d.category() != QChar::Mark_NonSpacing)
                onlyMarks = false;
        }
        if (!base.isEmpty() && onlyMarks)
            out += base;
        else if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Control
            || QChar::category(c) == QChar::Other_Format)
            out += QLatin1Char('_');
        else
            out += QLatin1Char('u') + QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    }
    out.replace(QRegularExpression(QStringLiteral("_+")), QStringLiteral("_"));
    // No leading dot (hidden files, "." and ".."), dash (options) or underscore; no trailing
    // dot or underscore (Windows drops trailing dots).
    while (!out.isEmpty() && !out.front().isLetterOrNumber())
        out.remove(0, 1);
    if (out.size() > kMaxLength)
        out.truncate(kMaxLength);
    while (!out.isEmpty() && (out.back() == QLatin1Char('.') || out.back() == QLatin1Char('_')))
        out.chop(1);
    if (out.isEmpty())
        return QStringLiteral("Surface");
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"), QRegularExpression::CaseInsensitiveOption);
    if (reserved.match(out).hasMatch())
        out.insert(3 + (out.size() > 3 && out.at(3).isDigit() ? 1 : 0), QLatin1Char('_'));
    return out;
}

} // namespace MaterialExport
