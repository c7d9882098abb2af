#pragma once
// Paths the build hands to a test or benchmark, relative to the build tree's root. An
// absolute path on the compiler's command line would tie every compiler-cache entry to the
// checkout's folder, so the build passes relative ones and the program resolves them here.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

namespace korvelin::testing {

// The build tree's root is the nearest folder above the program that holds CMakeCache.txt.
inline QString inBuildTree(const char* relative)
{
    QDir folder(QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath()
                                                        : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    while (!folder.exists(QStringLiteral("CMakeCache.txt")) && folder.cdUp()) { }
    return QDir::cleanPath(folder.absoluteFilePath(QString::fromUtf8(relative)));
}

} // namespace korvelin::testing
