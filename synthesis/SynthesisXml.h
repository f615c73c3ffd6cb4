// Text conversions of the synthesizer parameter elements in surface descriptors.
#pragma once

#include <QByteArray>
#include <QString>

namespace tinyxml2 {
class XMLElement;
}

namespace Weftor {

// Writers append one child element holding the value as text: integers as unsigned decimal
// ("%u"), booleans as "1"/"0", floats as "%.8g" (always with a '.' whatever the locale).
// Readers look the child up by name; they leave the value unchanged when the child is
// missing, and also, after a Warning, when its text does not convert. Integers accept only
// decimal digits up to the int range; booleans an integer (non-zero is true) or the words
// "true" and "false"; floats a finite decimal number.
class SynthesisXml {
public:
    static void setType(tinyxml2::XMLElement* element, const QString& type);

    static void appendUnsigned(tinyxml2::XMLElement* element, const char* name, int value);
    static void appendBool(tinyxml2::XMLElement* element, const char* name, bool value);
    static void appendFloat(tinyxml2::XMLElement* element, const char* name, float value);

    static bool readUnsigned(const tinyxml2::XMLElement* element, const char* name, int& value);
    static bool readBool(const tinyxml2::XMLElement* element, const char* name, bool& value);
    static bool readFloat(const tinyxml2::XMLElement* element, const char* name, float& value);

    // The plain conversions behind the readers; false when text does not convert.
    static bool parseUnsigned(const QByteArray& text, int& value);
    static bool parseBool(const QByteArray& text, bool& value);
    static bool parseFloat(const QByteArray& text, float& value);
};

} // namespace Weftor
