// Escaping and de-duplication of record file names.
#include "RecordFileNames.h"

#include <QByteArray>

namespace ProjectData {

namespace {

bool isUnsafeByte(unsigned char c)
{
    if (c < 0x20 || c == 0x7F)
        return true;
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case '%':
        return true;
    default:
        return false;
    }
}

void appendEscaped(QByteArray& out, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    out.append('%');
    out.append(hex[c >> 4]);
    out.append(hex[c & 15]);
}

// Windows refuses these as file names whatever the extension ("con.wft" included).
bool isDeviceName(const QByteArray& stem)
{
    QByteArray base = stem;
    const int dot = base.indexOf('.');
    if (dot >= 0)
        base.truncate(dot);
    base = base.toUpper();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    if (base.size() == 4 && (base.startsWith("COM") || base.startsWith("LPT")) && base[3] >= '0' && base[3] <= '9')
        return true;
    return false;
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

} // namespace

QString RecordFileNames::encode(const QString& name)
{
    // "%" alone never comes out of a non-empty name ("%" itself is escaped), so it can stand
    // for the empty name.
    if (name.isEmpty())
        return QStringLiteral("%");

    const QByteArray in = name.toUtf8();
    QByteArray out;
    out.reserve(in.size() + 8);
    for (int i = 0; i < in.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        const bool first = i == 0;
        const bool last = i == in.size() - 1;
        bool escape = isUnsafeByte(c);
        if (c == '.') {
            // A leading dot hides the file; a run of dots reads like a parent reference; a
            // trailing dot is silently dropped by Windows.
            const bool inRun = (i > 0 && in[i - 1] == '.') || (!last && in[i + 1] == '.');
            escape = escape || first || last || inRun;
        }
        if (c == ' ' && (first || last))
            escape = true;
        if (escape)
            appendEscaped(out, c);
        else
            out.append(char(c));
    }
    if (isDeviceName(out)) {
        QByteArray escaped;
        appendEscaped(escaped, static_cast<unsigned char>(out[0]));
        out = escaped + out.mid(1);
    }

    // Shorten overlong stems without splitting an escape or a UTF-8 sequence. The record keeps
    // its full name inside the file; only the file name is shortened.
    if (out.size() > kMaxStemBytes) {
        int cut = kMaxStemBytes;
        if (cut >= 1 && out[cut - 1] == '%')
            cut -= 1;
        else if (cut >= 2 && out[cut - 2] == '%')
            cut -= 2;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.truncate(cut);
        // The cut may have exposed a trailing dot or space.
        while (!out.isEmpty() && (out.endsWith('.') || out.endsWith(' ')))
            out.chop(1);
        if (out.isEmpty())
            out = "%5F";
    }
    return QString::fromUtf8(out);
}

QString RecordFileNames::decode(const QString& stem)
{
    if (stem == QLatin1String("%"))
        return QString();
    const QByteArray in = stem.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hexValue(QChar(in[i + 1]));
            const int lo = hexValue(QChar(in[i + 2]));
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

QString RecordFileNames::key(const QString& stem)
{
    return stem.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QString RecordFileNames::allocate(const QString& name)
{
    const QString base = encode(name);
    QString candidate = base;
    for (int k = 1; taken.contains(key(candidate)); ++k)
        candidate = base + QLatin1Char('_') + QString::number(k);
    taken.insert(key(candidate));
    return candidate;
}

} // namespace ProjectData
