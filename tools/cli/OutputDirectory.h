// The output directory of a run: made when missing, and removed again when the run made it and
// then wrote nothing into it.
#pragma once

#include <QString>
#include <QStringList>

class OutputDirectory {
public:
    explicit OutputDirectory(const QString& path);

    // Creates the directory and any missing parents; false, with a one-line reason, when it
    // cannot be made or written into.
    bool create(QString& error);
    // Removes the directories create() made, deepest first, as far as they are empty (a failed
    // or interrupted run must not leave an empty directory behind; anything else is kept).
    void removeIfEmpty();

    const QString& path() const { return path_; }

private:
    QString path_;
    QStringList created_; // absolute paths, parents first
};
