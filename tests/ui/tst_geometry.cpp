/*
 * Checks the pure size and placement arithmetic of the menus, sheets, texts and panels against
 * worked numbers. Most checks come in pairs: a data function fills a table with inputs and the
 * expected result, and the test function of the same name runs once per table row. The remaining
 * checks compare a few fixed values directly. No state passes from one test to the next, so rows
 * and tests can be added or reordered freely. An expected value changes only together with the
 * rule it pins down.
 */
#include "ui/components/geometry.h"
#include "ui/layout/fit_rules.h"

#include <QtTest>

#include <limits>

using namespace korvelin;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
} // namespace

// Qt Test finds the tests through the private slots: a slot ending in _data feeds the slot named
// without that ending and is not itself run as a test.
class GeometryTest : public QObject {
    Q_OBJECT
private slots:
    void menuWidths_data()
    {
        QTest::addColumn<double>("overlay");
        QTest::addColumn<double>("natural");
        QTest::addColumn<double>("width");
        // The window leaves 200 - 32 = 168, which is below the usual minimum of 244, so the
        // window's limit wins for any natural width.
        QTest::newRow("narrow window") << 200.0 << 500.0 << 168.0;
        QTest::newRow("narrow window, small rows") << 200.0 << 10.0 << 168.0;
        QTest::newRow("small rows take the minimum") << 1280.0 << 100.0 << 244.0;
        // 250 lies between 4 · 56 = 224 and 5 · 56 = 280, and the next step up is taken so that
        // the rows are not cut.
        QTest::newRow("rounded up to 56") << 1280.0 << 250.0 << 280.0;
        QTest::newRow("exact multiple") << 1280.0 << 336.0 << 336.0;
        // Rounding 419 up gives 8 · 56 = 448, so the maximum of 420 has to be applied after the
        // rounding.
        QTest::newRow("clamped to the maximum") << 1280.0 << 419.0 << 420.0;
        // 20 - 32 is negative; the width stops at 0.
        QTest::newRow("tiny window") << 20.0 << 100.0 << 0.0;
    }
    void menuWidths()
    {
        QFETCH(double, overlay);
        QFETCH(double, natural);
        QTEST(menuWidth(natural, overlay), "width");
    }

    void menuRange()
    {
        // Both ends of the range meet at 168 in a narrow window, so the minimum never exceeds the
        // maximum.
        QCOMPARE(menuWidthRange(200).minimum, 168.0);
        QCOMPARE(menuWidthRange(200).maximum, 168.0);
        QCOMPARE(menuWidthRange(1280).minimum, 244.0);
        QCOMPARE(menuWidthRange(1280).maximum, 420.0);
        QCOMPARE(menuMaxHeight(720), 518.4);
    }

    void menuPlacement_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<double>("content");
        QTest::addColumn<QRectF>("menu");
        // Left half: starts at the anchor's left edge, 5 px below it.
        QTest::newRow("left") << QRectF(100, 100, 200, 40) << 200.0 << QRectF(100, 145, 244, 200);
        // Right half: ends at the anchor's right edge.
        QTest::newRow("near right edge") << QRectF(1100, 100, 160, 40) << 200.0 << QRectF(1016, 145, 244, 200);
        // Equal gaps: starts at the left edge.
        QTest::newRow("tie") << QRectF(540, 100, 200, 40) << 100.0 << QRectF(540, 145, 244, 100);
        // Would pass the bottom: moved up to 8 px above it.
        QTest::newRow("bottom") << QRectF(100, 600, 200, 40) << 300.0 << QRectF(100, 412, 244, 300);
        // Taller than 0.72·H: capped.
        QTest::newRow("tall") << QRectF(100, 10, 200, 20) << 900.0 << QRectF(100, 35, 244, 518.4);
        // Held 8 px inside the left edge.
        QTest::newRow("left edge") << QRectF(0, 100, 20, 20) << 50.0 << QRectF(8, 125, 244, 50);
    }
    void menuPlacement()
    {
        QFETCH(QRectF, anchor);
        QFETCH(double, content);
        QFETCH(QRectF, menu);
        // The natural width of 10 makes each menu 244 wide, so the rows differ only by anchor and
        // content height. For the right edge case, 1100 + 160 - 244 = 1016; for the bottom case,
        // 720 - 8 - 300 = 412.
        const QRectF rect = menuRect({anchor, QSizeF(1280, 720), 10, content});
        QCOMPARE(rect.x(), menu.x());
        QCOMPARE(rect.y(), menu.y());
        QCOMPARE(rect.width(), menu.width());
        QCOMPARE(rect.height(), menu.height());
    }

    void menuColumns()
    {
        // An icon column of 58 already covers the 24 of the other flag: with both set the result
        // is 58, not the sum.
        QCOMPARE(menuLeadingColumn(false, false), 0.0);
        QCOMPARE(menuLeadingColumn(false, true), 24.0);
        QCOMPARE(menuLeadingColumn(true, true), 58.0);
        QCOMPARE(menuLeadingColumn(true, false), 58.0);
    }

    void sheetSizes_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<bool>("fit");
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("idealWidth");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("defaults") << QSizeF(1280, 720) << false << 0.0 << 520.0 << QSizeF(520, 640);
        // The window allows 500 - 40 = 460, less than the default height of 640.
        QTest::newRow("low window") << QSizeF(900, 500) << false << 0.0 << 520.0 << QSizeF(520, 460);
        QTest::newRow("wide ideal") << QSizeF(700, 720) << false << 0.0 << 720.0 << QSizeF(660, 640);
        QTest::newRow("fit short") << QSizeF(1280, 720) << true << 120.0 << 520.0 << QSizeF(520, 120);
        // Fitted content may grow past the default 640, up to 720 - 40 = 680.
        QTest::newRow("fit tall") << QSizeF(1280, 720) << true << 2000.0 << 520.0 << QSizeF(520, 680);
        // Crossed bounds: the window wins.
        QTest::newRow("tiny") << QSizeF(200, 150) << false << 0.0 << 520.0 << QSizeF(160, 110);
        QTest::newRow("smaller than the margin") << QSizeF(30, 10) << false << 0.0 << 520.0 << QSizeF(0, 0);
    }
    void sheetSizes()
    {
        QFETCH(QSizeF, window);
        QFETCH(bool, fit);
        QFETCH(double, content);
        QFETCH(double, idealWidth);
        SheetSizeInput input {.window = window, .fitContent = fit, .contentHeight = content};
        input.idealWidth = idealWidth;
        QTEST(sheetSize(input), "size");
    }

    void textFit_data()
    {
        QTest::addColumn<double>("natural");
        QTest::addColumn<double>("available");
        QTest::addColumn<double>("minScale");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("elide");
        QTest::newRow("fits") << 100.0 << 100.0 << 0.75 << 1.0 << false;
        // The scale needed is 100 / 200 = 0.5, but it stops at the floor of 0.75; the text is
        // still too wide then, so it must elide.
        QTest::newRow("twice as wide") << 200.0 << 100.0 << 0.75 << 0.75 << true;
        // 90 / 100 = 0.9 is above the floor, yet elide stays on whenever the text had to shrink.
        QTest::newRow("slightly wide") << 100.0 << 90.0 << 0.42 << 0.9 << true;
        QTest::newRow("unbounded") << 5000.0 << inf << 0.5 << 1.0 << false;
        QTest::newRow("no width given") << 5000.0 << -1.0 << 0.5 << 1.0 << false;
    }
    void textFit()
    {
        QFETCH(double, natural);
        QFETCH(double, available);
        QFETCH(double, minScale);
        const TextFit fit = fitText(natural, available, minScale);
        QTEST(fit.scale, "scale");
        QTEST(fit.elide, "elide");
    }

    void fittedSizes()
    {
        const TextFit half = fitText(200, 100, 0.5);
        QCOMPARE(fittedFontSize(true, 12, true, half), 6.0);
        QCOMPARE(fittedFontSize(true, 0, false, half), 8.5);   // no size counts as 17
        QCOMPARE(fittedFontSize(false, 15, true, half), 15.0); // no style: ellipsis only
        QCOMPARE(scaleDownToFit(200, 100), 0.5);
        QCOMPARE(scaleDownToFit(50, 100), 1.0);
    }

    void stripes()
    {
        const QList<QLineF> lines = stripeSegments(QSizeF(200, 100));
        // The tops run from x = 230 down to 170, and each line ends 55 further left at the bottom.
        // The first one starts outside the 200 wide area so that its lower part still covers the
        // right edge.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.first(), QLineF(230, 0, 175, 100));
        QCOMPARE(lines.last(), QLineF(170, 0, 115, 100));
    }

    void panel()
    {
        // The wider padding starts at exactly 760.
        QCOMPARE(panelPadding(759), 16.0);
        QCOMPARE(panelPadding(760), 22.0);
    }

    void fitting_data()
    {
        QTest::addColumn<QList<double>>("widths");
        QTest::addColumn<double>("available");
        // QTEST needs the column to have the very type that pickFitting returns, hence qsizetype
        // here and in each row.
        QTest::addColumn<qsizetype>("index");
        const QList<double> rowColumn {600, 300};
        QTest::newRow("exact") << rowColumn << 600.0 << qsizetype(0);
        // 600 is 0.4 over the available width and still passes; the next row is 0.6 over and does
        // not.
        QTest::newRow("within tolerance") << rowColumn << 599.6 << qsizetype(0);
        QTest::newRow("beyond tolerance") << rowColumn << 599.4 << qsizetype(1);
        QTest::newRow("none fits: last") << rowColumn << 100.0 << qsizetype(1);
        QTest::newRow("one child") << QList<double> {900} << 10.0 << qsizetype(0);
        QTest::newRow("no child") << QList<double> {} << 10.0 << qsizetype(-1);
        QTest::newRow("unbounded") << rowColumn << inf << qsizetype(0);
        // Comparisons with a NaN are false, so such a child is passed over even when the space is
        // unbounded.
        QTest::newRow("not a number never fits") << QList<double> {notANumber, 300.0} << inf << qsizetype(1);
    }
    void fitting()
    {
        QFETCH(QList<double>, widths);
        QFETCH(double, available);
        QTEST(pickFitting(widths, available), "index");
    }
};

// Plain arithmetic needs no window system, so the test runs with a core application only.
QTEST_GUILESS_MAIN(GeometryTest)
#include "tst_geometry.moc"
