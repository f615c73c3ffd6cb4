// Finding the built-in data beside the program, in the installation or in the working directory.
#include "DataFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString executableFolder()
{
    // Also without an application object (the command-line tools read data before making one).
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty())
        return QFileInfo(self).absolutePath();
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

} // namespace

QStringList DataFiles::searchFolders()
{
    QStringList folders;
    const QString bin = executableFolder();
    if (!bin.isEmpty())
        folders << bin + QStringLiteral("/data");
#ifdef MORVIA_INSTALL_DATADIR
    folders << QStringLiteral(MORVIA_INSTALL_DATADIR);
#endif
    if (!bin.isEmpty())
        folders << QDir::cleanPath(bin + QStringLiteral("/../share/morvia"));
    folders << QDir::current().absoluteFilePath(QStringLiteral("data"));
    folders.removeDuplicates();
    return folders;
}

QString DataFiles::path(const QString& relative)
{
    for (const QString& folder : searchFolders()) {
        const QString candidate = folder + QLatin1Char('/') + relative;
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return QStringLiteral("data/") + relative;
}
