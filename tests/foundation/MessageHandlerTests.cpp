// The process-wide message broadcaster: one instance, and posts from worker threads arrive
// on the receiver's thread in their order.
#include "MessageHandler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <thread>
#include <utility>
#include <vector>

TEST(MessageHandler, OneInstanceAcrossThreads)
{
    MessageHandler* here = MessageHandler::instance();
    MessageHandler* there = nullptr;
    // The join completes before there is read, so the comparison sees the worker's write without a
    // race.
    std::thread([&] { there = MessageHandler::instance(); }).join();
    EXPECT_NE(here, nullptr);
    EXPECT_EQ(here, there);
}

TEST(MessageHandler, WorkerPostsAreQueuedToTheReceiverInOrder)
{
    int argc = 0;
    // The processEvents() call below needs an application object. It keeps a reference to argc,
    // which is declared first and so outlives it.
    QCoreApplication app(argc, nullptr);
    QObject receiver; // lives in this (the GUI) thread
    std::vector<std::pair<QString, int>> received;
    std::vector<bool> onReceiverThread;
    QObject::connect(
        MessageHandler::instance(), &MessageHandler::onMessage, &receiver, [&](QString message, int level) {
            received.emplace_back(message, level);
            onReceiverThread.push_back(QThread::currentThread() == receiver.thread());
        });

    std::thread worker([] {
        // 4 and -1 go in as plain ints beside the enumerators and must arrive unchanged, so a
        // level is not clamped on its way.
        for (int level : { int(MessageLevel::Error), int(MessageLevel::Info), 4, -1, int(MessageLevel::Success) })
            MessageHandler::post(QStringLiteral("message %1").arg(level), level);
        MessageHandler::post(QString(), MessageLevel::Warning);
    });
    // After the join all six posts are queued, so one processEvents() call can deliver them
    // together.
    worker.join();
    EXPECT_TRUE(received.empty()); // nothing is delivered until the event loop runs
    QCoreApplication::processEvents();

    const std::vector<std::pair<QString, int>> expected { { "message 2", 2 }, { "message 0", 0 }, { "message 4", 4 },
        { "message -1", -1 }, { "message 3", 3 }, { QString(), 1 } };
    EXPECT_EQ(received, expected);
    for (bool b : onReceiverThread)
        EXPECT_TRUE(b);
    // The lambda refers to vectors that are destroyed before receiver, so the connection is cut
    // while they still exist.
    QObject::disconnect(MessageHandler::instance(), nullptr, &receiver, nullptr);
}
