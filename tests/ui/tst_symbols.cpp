/*
 * Checks the lookup from symbol names to glyphs and the font that supplies them. Two name lists
 * spell out the expected table in order, and the tests compare the table with them, count how many
 * glyphs are shared, and try names that must end at the fallback glyph. A further test loads the
 * embedded font and asks it for every glyph in the table, so table and font have to change
 * together. The last one pins the numbers for box size and weight.
 */
#include "ui/symbols/symbol_table.h"

#include <QGuiApplication>
#include <QRawFont>
#include <QSet>
#include <QtTest>

using namespace korvelin;

namespace {
// Looks a name up the way callers do, so an unknown name gives the fallback glyph and not an
// error. Two misspelt names would therefore compare equal.
char32_t glyph(const char* name)
{
    return symbolGlyph(QString::fromLatin1(name));
}

// Every name the screens and components use.
const QStringList usedNames {"flag.checkered.2.crossed",
                             "flag.checkered",
                             "flag.fill",
                             "flag",
                             "pause.fill",
                             "house.fill",
                             "qrcode.viewfinder",
                             "qrcode",
                             "car.side",
                             "car.side.fill",
                             "car.2",
                             "car.2.fill",
                             "point.topleft.down.to.point.bottomright.curvepath",
                             "clock.arrow.circlepath",
                             "gearshape",
                             "person.crop.circle",
                             "arrow.up.right",
                             "stopwatch",
                             "timer",
                             "antenna.radiowaves.left.and.right",
                             "exclamationmark.triangle",
                             "exclamationmark.triangle.fill",
                             "checkmark.circle.fill",
                             "checkmark.circle",
                             "checkmark",
                             "circle",
                             "circle.fill",
                             "play.circle",
                             "chevron.right",
                             "chevron.left",
                             "chevron.up",
                             "chevron.down",
                             "chevron.up.chevron.down",
                             "play.fill",
                             "xmark.circle",
                             "xmark.circle.fill",
                             "stop.fill",
                             "arrow.counterclockwise",
                             "person.badge.plus",
                             "person.2",
                             "person.2.fill",
                             "person",
                             "square.and.arrow.up",
                             "square.and.arrow.down",
                             "eye",
                             "eye.slash",
                             "lock",
                             "dot.radiowaves.left.and.right",
                             "person.fill.xmark",
                             "person.crop.circle.badge.plus",
                             "person.crop.circle.badge.minus",
                             "person.crop.circle.badge.checkmark",
                             "arrow.right.circle.fill",
                             "arrow.right.circle",
                             "arrow.right",
                             "hand.raised.fill",
                             "ellipsis.circle",
                             "rectangle.portrait.and.arrow.right",
                             "wifi.slash",
                             "moon",
                             "moon.fill",
                             "bell.badge",
                             "exclamationmark.circle",
                             "clock",
                             "list.number",
                             "list.bullet",
                             "wrench.and.screwdriver",
                             "fuelpump",
                             "fuelpump.fill",
                             "minus.circle",
                             "plus.circle.fill",
                             "plus",
                             "magnifyingglass",
                             "trash",
                             "barcode.viewfinder",
                             "photo.badge.magnifyingglass",
                             "square.and.pencil",
                             "photo",
                             "photo.on.rectangle",
                             "map",
                             "map.fill",
                             "folder",
                             "square.on.square",
                             "info.circle",
                             "square.grid.2x2",
                             "arrow.turn.down.right",
                             "bolt.circle",
                             "chart.xyaxis.line",
                             "trophy",
                             "switch.2",
                             "externaldrive.connected.to.line.below",
                             "at",
                             "camera",
                             "checkerboard.rectangle",
                             "link"};
// Names beyond the used ones. They stand apart because the counts of 95 names and 90 glyphs cover
// usedNames alone, and in the table they come after those.
const QStringList addedNames {"car", "arrow.clockwise", "paintpalette"};
} // namespace

// The slots share no state, so they can run singly and in any order; the font is loaded inside the
// one test that needs it.
class SymbolsTest : public QObject {
    Q_OBJECT
private slots:
    void tableHoldsEveryNameOnce()
    {
        // Guards the list itself: a name dropped from both the list and the table would otherwise
        // go unnoticed.
        QCOMPARE(usedNames.size(), 95);
        QStringList tableNames;
        for (const SymbolEntry& entry : symbolTable())
            tableNames.append(QString::fromLatin1(entry.name));
        // Compares order as well as content, so a new table entry has to be added at the same
        // position in these lists.
        QCOMPARE(tableNames, usedNames + addedNames);
        // The comparison above would accept a name entered twice in both places. A set keeps one
        // of each, so a duplicate makes it smaller than the list.
        QCOMPARE(QSet<QString>(tableNames.begin(), tableNames.end()).size(), tableNames.size());
    }

    void sharingIsExactlyAsListed()
    {
        // Five names reuse another name's glyph: one each for the flag, clock and photo pairs, and
        // two that share with "car.2".
        QCOMPARE(glyph("flag.checkered.2.crossed"), glyph("flag.checkered"));
        QCOMPARE(glyph("car.side.fill"), glyph("car.2"));
        QCOMPARE(glyph("car.2.fill"), glyph("car.2"));
        QCOMPARE(glyph("clock"), glyph("clock.arrow.circlepath"));
        QCOMPARE(glyph("photo"), glyph("photo.badge.magnifyingglass"));
        QVERIFY(glyph("car.side") != glyph("car.side.fill"));
        QSet<char32_t> distinct;
        for (const QString& name : usedNames)
            distinct.insert(symbolGlyph(name));
        // 95 names less the 5 that share leave 90 glyphs. One more shared pair would lower the
        // count even if it is not named above, and one fewer would raise it.
        QCOMPARE(distinct.size(), 90);
        // A used name that the lookup does not know would bring the fallback glyph into the set.
        QVERIFY(!distinct.contains(fallbackGlyph));
    }

    void addedNamesHaveFittingGlyphs()
    {
        // "car" deliberately shares a glyph, so the added names are checked against the fallback
        // but not for being distinct.
        QCOMPARE(glyph("car"), glyph("car.2"));
        for (const QString& name : addedNames)
            QVERIFY(symbolGlyph(name) != fallbackGlyph);
        // The two arrows differ just in direction, so sharing one glyph would show the wrong
        // meaning.
        QVERIFY(glyph("arrow.clockwise") != glyph("arrow.counterclockwise"));
    }

    void unknownNamesFallBack_data()
    {
        QTest::addColumn<QString>("name");
        // The lookup takes the whole name exactly as written: case counts, a known name with an
        // extra suffix is not cut back to "car.side.fill", and a bare stem such as "chevron" does
        // not match "chevron.up".
        QTest::newRow("case") << "Flag.Checkered";
        QTest::newRow("unknown suffix") << "car.side.fill.badge";
        // The empty name takes the same way out as any unknown one.
        QTest::newRow("empty") << "";
        QTest::newRow("stem") << "chevron";
    }
    void unknownNamesFallBack()
    {
        QFETCH(QString, name);
        QCOMPARE(symbolGlyph(name), fallbackGlyph);
    }

    void everyGlyphIsInTheEmbeddedFont()
    {
        // The font has to be registered before a QFont asks for its family. For a family it does
        // not know, Qt silently picks another font, and the checks below would then examine that
        // one.
        QVERIFY(loadSymbolFont());
        QVERIFY(!symbolFontFamily().isEmpty());
        QFont font(symbolFontFamily());
        font.setPixelSize(24);
        // A QRawFont stands for one physical font and does not fall back to others, so a glyph
        // that merely some system font contains does not count.
        const QRawFont raw = QRawFont::fromFont(font);
        QVERIFY(raw.isValid());
        // The fallback glyph is checked on its own, since unknown names depend on it and the loop
        // covers just the table's entries.
        QVERIFY(raw.supportsCharacter(fallbackGlyph));
        // The entry's name is the failure message, so a missing glyph can be traced to its symbol.
        for (const SymbolEntry& entry : symbolTable())
            QVERIFY2(raw.supportsCharacter(entry.glyph), entry.name);
    }

    void sizeAndWeight()
    {
        // The box is 1.15 times the size asked for: 15 * 1.15 = 17.25.
        QCOMPARE(symbolBox(15), 17.25);
        // Weight 400 is the neutral point where the outline is left as it is. Heavier weights give
        // a positive offset, lighter ones a negative one.
        QCOMPARE(symbolOutlineOffset(400, 20), 0.0);
        QVERIFY(symbolOutlineOffset(700, 20) > 0);
        QVERIFY(symbolOutlineOffset(100, 20) < 0);
        // Weights above 900 are clamped, so 2000 gives the same offset as 900.
        QCOMPARE(symbolOutlineOffset(2000, 20), symbolOutlineOffset(900, 20));
        // Pins the heaviest offset at size 20: 0.7, which is 3.5 % of the size.
        QCOMPARE(symbolOutlineOffset(900, 20), 0.7);
    }
};

// QTEST_MAIN creates the application object before the tests run. With Qt Gui in use it is a GUI
// application, which the font classes need.
QTEST_MAIN(SymbolsTest)
#include "tst_symbols.moc"
