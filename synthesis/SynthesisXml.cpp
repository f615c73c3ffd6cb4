// Locale-independent text forms of synthesizer parameters, strict on reading.
#include "SynthesisXml.h"

#include "MessageHandler.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace Weftor {

namespace {

// Turns parameter values into XML child elements and back. On the way out, each append function
// formats its value as locale-independent text and hands it to appendText, which adds the child.
// On the way in, each read function gets trimmed text from childText, passes it to the matching
// parse function and warns only if that fails. The parse functions assign their result only after
// every check has passed, which is how a caller's current value survives bad input. A reader's
// false therefore means either an absent or an unreadable value.
void appendText(tinyxml2::XMLElement* element, const char* name, const char* text)
{
    tinyxml2::XMLDocument* doc = element ? element->GetDocument() : nullptr;
    if (!doc)
        return;
    // The document allocates and owns the node, so nothing here frees it. Appending a name twice
    // leaves two children, of which childText finds the first.
    tinyxml2::XMLElement* child = doc->NewElement(name);
    child->SetText(text);
    element->InsertEndChild(child);
}

// The child's text, or false when the child is missing or has no text.
bool childText(const tinyxml2::XMLElement* element, const char* name, QByteArray& text)
{
    const tinyxml2::XMLElement* child = element ? element->FirstChildElement(name) : nullptr;
    const char* raw = child ? child->GetText() : nullptr;
    if (!raw)
        return false;
    text = QByteArray(raw).trimmed();
    return true;
}

void warnUnreadable(const char* name, const QByteArray& text)
{
    // Both arguments go into one arg() call, so a "%1" inside the user's text is not itself
    // substituted.
    MessageHandler::post(
        QStringLiteral("Synthesizer parameter %1: \"%2\" is not a valid value; keeping the current one.")
            .arg(QString::fromLatin1(name), QString::fromUtf8(text)),
        MessageLevel::Warning);
}

bool allDigits(const QByteArray& text, int from)
{
    // Rejects empty text, and also a lone sign: "-" with from = 1 has no digit left.
    if (text.size() <= from)
        return false;
    for (int i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

void SynthesisXml::setType(tinyxml2::XMLElement* element, const QString& type)
{
    // The type is an attribute of the element itself, so setting it again replaces the old one.
    if (element)
        element->SetAttribute("Type", type.toUtf8().constData());
}

void SynthesisXml::appendUnsigned(tinyxml2::XMLElement* element, const char* name, int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(value));
    appendText(element, name, buffer);
}

void SynthesisXml::appendBool(tinyxml2::XMLElement* element, const char* name, bool value)
{
    appendText(element, name, value ? "1" : "0");
}

void SynthesisXml::appendFloat(tinyxml2::XMLElement* element, const char* name, float value)
{
    // QString::number formats like "%.8g" but always in the C locale; the process locale
    // (which a Qt application takes from the environment) must not turn 0.1 into "0,1".
    appendText(element, name, QString::number(double(value), 'g', 8).toLatin1().constData());
}

bool SynthesisXml::parseUnsigned(const QByteArray& text, int& value)
{
    // At most ten digits keeps the conversion below from overflowing 64 bits. 2147483648 passes
    // here but fails the int limit; eleven digits fail even with leading zeros.
    if (!allDigits(text, 0) || text.size() > 10)
        return false;
    const unsigned long long v = text.toULongLong();
    if (v > unsigned(std::numeric_limits<int>::max()))
        return false;
    value = int(v);
    return true;
}

bool SynthesisXml::parseBool(const QByteArray& text, bool& value)
{
    // A sign is skipped because it cannot change the outcome: "-0" is false, "+12" is true.
    const int from = (!text.isEmpty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (allDigits(text, from)) {
        // Only whether the integer is zero matters, so any length of digits will do.
        bool nonZero = false;
        for (int i = from; i < text.size(); ++i)
            nonZero = nonZero || text[i] != '0';
        value = nonZero;
        return true;
    }
    const QByteArray lower = text.toLower();
    if (lower == "true") {
        value = true;
        return true;
    }
    if (lower == "false") {
        value = false;
        return true;
    }
    return false;
}

bool SynthesisXml::parseFloat(const QByteArray& text, float& value)
{
    bool ok = false;
    const double v = text.toDouble(&ok); // C locale, whole text
    // The range is tested before narrowing, since converting a double such as 1e39 to float is
    // undefined.
    if (!ok || !std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max()))
        return false;
    value = float(v);
    return true;
}

bool SynthesisXml::readUnsigned(const tinyxml2::XMLElement* element, const char* name, int& value)
{
    QByteArray text;
    if (!childText(element, name, text))
        return false;
    if (parseUnsigned(text, value))
        return true;
    warnUnreadable(name, text);
    return false;
}

bool SynthesisXml::readBool(const tinyxml2::XMLElement* element, const char* name, bool& value)
{
    QByteArray text;
    if (!childText(element, name, text))
        return false;
    if (parseBool(text, value))
        return true;
    warnUnreadable(name, text);
    return false;
}

bool SynthesisXml::readFloat(const tinyxml2::XMLElement* element, const char* name, float& value)
{
    QByteArray text;
    if (!childText(element, name, text))
        return false;
    if (parseFloat(text, value))
        return true;
    warnUnreadable(name, text);
    return false;
}

} // namespace Weftor
