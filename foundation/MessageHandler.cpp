// The process-wide message broadcaster.
#include "MessageHandler.h"

MessageHandler* MessageHandler::instance()
{
    // A function-local static is initialised exactly once even when the first call comes
    // from a worker thread (the command-line tool and tests have no main window to do it).
    static MessageHandler* handler = new MessageHandler();
    return handler;
}

void MessageHandler::post(const QString& message, int level)
{
    emit instance()->onMessage(message, level);
}
