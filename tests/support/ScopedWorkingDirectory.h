// A fresh temporary directory that is the working directory while it lives.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace MorviaTest {

// For code that reads or writes relative paths ("finalmask.png", the data folders): the files
// neither collide with test processes running side by side nor stay behind. The previous working
// directory comes back before the directory is removed.
class ScopedWorkingDirectory {
public:
    ScopedWorkingDirectory()
        : previous_(QDir::currentPath())
    {
        if (dir_.isValid())
            QDir::setCurrent(dir_.path());
    }
    ~ScopedWorkingDirectory() { QDir::setCurrent(previous_); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    // False when the directory could not be made; the working directory is then unchanged.
    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

} // namespace MorviaTest
