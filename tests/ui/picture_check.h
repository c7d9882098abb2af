#pragma once
// Rendered pictures compared with the committed references: every picture is saved in
// the build tree as a test artefact; KORVELIN_UPDATE_REFERENCES=1 rewrites the references.

#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QtTest>

#include <cstdlib>

namespace korvelin::testing {

// The share of pixels whose channels differ by more than 24 of 255.
inline double differingShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            const QRgb u = p[column];
            const QRgb v = q[column];
            if (std::abs(qRed(u) - qRed(v)) > 24 || std::abs(qGreen(u) - qGreen(v)) > 24
                || std::abs(qBlue(u) - qBlue(v)) > 24 || std::abs(qAlpha(u) - qAlpha(v)) > 24)
                ++differing;
        }
    }
    return static_cast<double>(differing) / (static_cast<double>(x.width()) * x.height());
}

// Two identical frames in a row: the scene has settled (animations included).
inline QImage settledPicture(QQuickWindow& window)
{
    QImage previous = window.grabWindow();
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTest::qWait(20);
        QImage next = window.grabWindow();
        if (next == previous)
            return next;
        previous = std::move(next);
    }
    return previous;
}

// Saves the picture under renderedDir and, when compared, checks it against the
// reference of that name (less than half a percent of the pixels may differ).
inline void checkPicture(const QImage& picture, const QString& renderedDir, const QString& referenceDir,
                         const QString& name, bool compared = true)
{
    QVERIFY(!picture.isNull());
    QVERIFY(QDir().mkpath(renderedDir));
    QVERIFY(picture.save(renderedDir + QLatin1Char('/') + name));
    if (!compared)
        return;
    const QString referencePath = referenceDir + QLatin1Char('/') + name;
    if (qEnvironmentVariableIsSet("KORVELIN_UPDATE_REFERENCES"))
        QVERIFY(picture.save(referencePath));
    const QImage reference(referencePath);
    QVERIFY2(!reference.isNull(), qPrintable(referencePath));
    const double share = differingShare(picture, reference);
    QVERIFY2(share < 0.005, qPrintable(QStringLiteral("%1: %2 of the pixels differ").arg(name).arg(share)));
}

} // namespace korvelin::testing
