// Console output of morvia-cli: message lines and the progress bar.
#include "ConsoleReporter.h"

#include "MessageHandler.h"

#include <unistd.h>

// Prints engine messages and pass progress on one stream, keeping the two from running into each
// other. Messages arrive through the signal connected here or by direct calls, and message()
// either stores them for a holding thread or prints them. One mutex guards the held messages and
// the progress state, and barOpen_ tells printLine() that an unfinished bar occupies the current
// line.
ConsoleReporter::ConsoleReporter(FILE* stream)
    : stream_(stream)
    , terminal_(isatty(fileno(stream)) != 0)
{
    // Without a context object the lambda runs in the emitting thread, which is what lets
    // message() find the right holder by thread id.
    connection_ = QObject::connect(MessageHandler::instance(), &MessageHandler::onMessage,
        [this](QString text, int level) { message(text, level); });
}

ConsoleReporter::~ConsoleReporter()
{
    // The lambda captures this, so the connection must not outlive the object.
    QObject::disconnect(connection_);
    endProgress();
}

const char* ConsoleReporter::levelName(int level)
{
    switch (level) {
    case MessageLevel::Info:
        return "info";
    case MessageLevel::Warning:
        return "warning";
    case MessageLevel::Error:
        return "error";
    case MessageLevel::Success:
        return "success";
    }
    return "message";
}

void ConsoleReporter::message(const QString& text, int level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The presence of an entry marks a thread as holding, even while its list is empty.
    const auto held = held_.find(std::this_thread::get_id());
    if (held != held_.end()) {
        held->second.push_back({ text, level });
        return;
    }
    printLine(text, level);
}

void ConsoleReporter::error(const QString& text)
{
    message(text, MessageLevel::Error);
}

void ConsoleReporter::warning(const QString& text)
{
    message(text, MessageLevel::Warning);
}

// The caller must already hold mutex_. It is not recursive, so locking it again here would
// deadlock message() and release().
void ConsoleReporter::printLine(const QString& text, int level)
{
    if (barOpen_) {
        // The bar owns the current line; messages start below it and the bar is redrawn later.
        std::fputc('\n', stream_);
        barOpen_ = false;
    }
    // One prefixed line per line of text: the window's log sets some messages apart with a
    // leading line break, which on a console would leave a bare "[info] " line behind.
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Empty text, or text of line breaks alone, still gives one prefixed line.
    if (lines.isEmpty())
        lines << QString();
    for (const QString& line : lines)
        std::fprintf(stream_, "[%s] %s\n", levelName(level), line.toLocal8Bit().constData());
    std::fflush(stream_);
}

void ConsoleReporter::hold()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Holds do not nest: a second hold() on the same thread discards what the first had kept.
    held_[std::this_thread::get_id()].clear();
}

QStringList ConsoleReporter::release(bool print)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto held = held_.find(std::this_thread::get_id());
    QStringList errors;
    if (held == held_.end())
        return errors;
    for (const Held& h : held->second) {
        // Errors are handed back and not printed, even when print is true, so the caller can put
        // them into its own line.
        if (h.level == MessageLevel::Error)
            errors << h.text;
        else if (print)
            printLine(h.text, h.level);
    }
    held_.erase(held);
    return errors;
}

void ConsoleReporter::progress(int percent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a rising percentage is shown. The start value of -1 lets 0 through.
    if (percent <= lastPercent_)
        return;
    lastPercent_ = percent;
    if (!terminal_) {
        std::fprintf(stream_, "progress %d%%\n", percent);
        std::fflush(stream_);
        return;
    }
    constexpr int kWidth = 40;
    // Integer division rounds down: 37 percent gives 1480 / 100 = 14 filled cells of 40.
    const int full = percent * kWidth / 100;
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < full ? '#' : '.';
    bar[kWidth] = '\0';
    // The carriage return redraws in place, and the padded number keeps the length constant up to
    // 100, so no old characters remain.
    std::fprintf(stream_, "\r[%s] %3d%%", bar, percent);
    std::fflush(stream_);
    barOpen_ = true;
}

void ConsoleReporter::endProgress()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (barOpen_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
        barOpen_ = false;
    }
    // Without this reset the next pass would stay silent until it went beyond the last percentage
    // shown.
    lastPercent_ = -1;
}
