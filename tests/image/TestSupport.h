// Helpers shared by the image tests: message capture and small Image builders.
#pragma once

#include "Image.h"
#include "MessageHandler.h"

#include <QMetaObject>
#include <QString>

#include <initializer_list>
#include <utility>
#include <vector>

// Records every message posted while it lives. The connection is direct, so messages posted on
// the test thread arrive synchronously without an event loop.
class MessageCapture {
public:
    MessageCapture()
    {
        MessageHandler* handler = MessageHandler::instance();
        connection = QObject::connect(handler, &MessageHandler::onMessage, handler,
                                      [this](const QString& text, int level) { messages.emplace_back(text, level); },
                                      Qt::DirectConnection);
    }
    ~MessageCapture() { QObject::disconnect(connection); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    int count(int level) const
    {
        int n = 0;
        for (const auto& m : messages)
            n += m.second == level ? 1 : 0;
        return n;
    }
    bool contains(const QString& text, int level) const
    {
        for (const auto& m : messages)
            if (m.second == level && m.first.contains(text))
                return true;
        return false;
    }
    QString all() const
    {
        QString s;
        for (const auto& m : messages)
            s += QString::number(m.second) + ": " + m.first + "\n";
        return s;
    }

    std::vector<std::pair<QString, int>> messages;

private:
    QMetaObject::Connection connection;
};

// An Image of the given size and format whose samples are the listed values (row 0 first),
// or zero-filled when none are given.
inline Image* makeImage(uint32_t width, uint32_t height, PixelFormat format, std::initializer_list<float> values = {})
{
    Image* image = new Image(width, height, format);
    size_t i = 0;
    for (float v : values)
        if (i < image->sampleCount())
            image->data[i++] = v;
    return image;
}
