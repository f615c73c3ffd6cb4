// Records what the code under test posts through MessageHandler, for assertions on the texts
// and levels of the messages.
#pragma once

#include "MessageHandler.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace MorviaTest {

// Records every message posted while it lives. The connection is direct, so a post made on the
// test's thread is recorded before post() returns, without an event loop; posts from worker
// threads (the synthesis workers, the surface generator) are recorded on those threads, hence
// the lock. A level of -1 in a query matches every level.
class MessageRecorder {
public:
    struct Entry {
        QString text;
        int level;
    };

    MessageRecorder()
    {
        MessageHandler* handler = MessageHandler::instance();
        connection_ = QObject::connect(
            handler, &MessageHandler::onMessage, handler,
            [this](const QString& text, int level) {
                std::lock_guard<std::mutex> lock(mutex_);
                entries_.push_back({ text, level });
            },
            Qt::DirectConnection);
    }
    ~MessageRecorder() { QObject::disconnect(connection_); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    // A copy, so that the caller may iterate while workers still post.
    std::vector<Entry> entries() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    // The i-th message in the order of posting; i must be below size().
    Entry at(size_t i) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.at(i);
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }
    bool empty() const { return size() == 0; }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

    // Messages whose text is exactly text.
    int count(const QString& text, int level = -1) const
    {
        int n = 0;
        for (const Entry& e : entries())
            n += (e.text == text && matches(e, level)) ? 1 : 0;
        return n;
    }
    bool has(const QString& text, int level = -1) const { return count(text, level) > 0; }
    // Messages whose text contains part.
    int countContaining(const QString& part, int level = -1) const
    {
        int n = 0;
        for (const Entry& e : entries())
            n += (e.text.contains(part) && matches(e, level)) ? 1 : 0;
        return n;
    }
    bool contains(const QString& part, int level = -1) const { return countContaining(part, level) > 0; }
    int countLevel(int level) const
    {
        int n = 0;
        for (const Entry& e : entries())
            n += e.level == level ? 1 : 0;
        return n;
    }
    // Position of the first message with exactly this text, or -1.
    int indexOf(const QString& text) const
    {
        const std::vector<Entry> all = entries();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].text == text)
                return int(i);
        return -1;
    }
    // The texts of the messages starting with prefix.
    QStringList startingWith(const QString& prefix) const
    {
        QStringList out;
        for (const Entry& e : entries())
            if (e.text.startsWith(prefix))
                out << e.text;
        return out;
    }
    QStringList texts(int level = -1) const
    {
        QStringList out;
        for (const Entry& e : entries())
            if (matches(e, level))
                out << e.text;
        return out;
    }
    // Every message as "[level] text" lines, for the output of a failed assertion.
    std::string dump() const
    {
        QString s;
        for (const Entry& e : entries())
            s += QStringLiteral("[%1] %2\n").arg(e.level).arg(e.text);
        return s.toStdString();
    }

private:
    static bool matches(const Entry& e, int level) { return level < 0 || e.level == level; }

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    QMetaObject::Connection connection_;
};

} // namespace MorviaTest
