// Collects what the code under test posts through MessageHandler, for the preview3d suites.
#pragma once

#include "MessageHandler.h"

#include <QMetaObject>
#include <QString>

#include <utility>
#include <vector>

// Direct connection: posts made on the test's thread arrive before post() returns, no event
// loop needed.
class TestMessages {
public:
    TestMessages()
    {
        connection = QObject::connect(MessageHandler::instance(), &MessageHandler::onMessage,
            [this](QString text, int level) { messages.emplace_back(level, text); });
    }
    ~TestMessages() { QObject::disconnect(connection); }
    TestMessages(const TestMessages&) = delete;
    TestMessages& operator=(const TestMessages&) = delete;

    int count(int level) const
    {
        int n = 0;
        for (const auto& m : messages)
            n += m.first == level ? 1 : 0;
        return n;
    }
    bool contains(int level, const QString& part) const
    {
        for (const auto& m : messages)
            if (m.first == level && m.second.contains(part))
                return true;
        return false;
    }
    QString all() const
    {
        QString s;
        for (const auto& m : messages)
            s += QString("[%1] %2\n").arg(m.first).arg(m.second);
        return s;
    }

    std::vector<std::pair<int, QString>> messages;

private:
    QMetaObject::Connection connection;
};
