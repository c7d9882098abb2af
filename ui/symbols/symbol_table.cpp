/*
 * Turns symbol names into code points of the icon font, registers that font and computes how far
 * an outline moves for a weight. Lookups go through a hash built from the table on first use,
 * while the table itself keeps its order for symbolTable. The registered family name is kept in
 * one shared string that loadSymbolFont fills and symbolFontFamily reads, so loading has to come
 * first.
 */
#include "ui/symbols/symbol_table.h"

#include <QFontDatabase>
#include <QHash>

#include <algorithm>

namespace korvelin {

namespace {
// Glyphs shared on purpose: the chequered flag, the plain car, the plain clock and
// the photo. "car", "arrow.clockwise" and "paintpalette" are used by screens too.
const QList<SymbolEntry> table {
    {"flag.checkered.2.crossed", 0xf06e},
    {"flag.checkered", 0xf06e},
    {"flag.fill", 0xe153},
    {"flag", 0xe16e},
    {"pause.fill", 0xe034},
    {"house.fill", 0xe88a},
    {"qrcode.viewfinder", 0xf206},
    {"qrcode", 0xef6b},
    {"car.side", 0xeff7},
    {"car.side.fill", 0xe531},
    {"car.2", 0xe531},
    {"car.2.fill", 0xe531},
    {"point.topleft.down.to.point.bottomright.curvepath", 0xeacd},
    {"clock.arrow.circlepath", 0xe8b5},
    {"gearshape", 0xe8b8},
    {"person.crop.circle", 0xe853},
    {"arrow.up.right", 0xf1e1},
    {"stopwatch", 0xe425},
    {"timer", 0xe01b},
    {"antenna.radiowaves.left.and.right", 0xebba},
    {"exclamationmark.triangle", 0xf083},
    {"exclamationmark.triangle.fill", 0xe002},
    {"checkmark.circle.fill", 0xe86c},
    {"checkmark.circle", 0xe92d},
    {"checkmark", 0xe5ca},
    {"circle", 0xe836},
    {"circle.fill", 0xef4a},
    {"play.circle", 0xe039},
    {"chevron.right", 0xe5cc},
    {"chevron.left", 0xe5cb},
    {"chevron.up", 0xe5ce},
    {"chevron.down", 0xe5cf},
    {"chevron.up.chevron.down", 0xe5d7},
    {"play.fill", 0xe037},
    {"xmark.circle", 0xe888},
    {"xmark.circle.fill", 0xe5c9},
    {"stop.fill", 0xe047},
    {"arrow.counterclockwise", 0xf053},
    {"person.badge.plus", 0xe7fe},
    {"person.2", 0xe7fc},
    {"person.2.fill", 0xe7fb},
    {"person", 0xe7ff},
    {"square.and.arrow.up", 0xe6b8},
    {"square.and.arrow.down", 0xf090},
    {"eye", 0xe8f4},
    {"eye.slash", 0xe8f5},
    {"lock", 0xe897},
    {"dot.radiowaves.left.and.right", 0xe51e},
    {"person.fill.xmark", 0xe510},
    {"person.crop.circle.badge.plus", 0xea4d},
    {"person.crop.circle.badge.minus", 0xef66},
    {"person.crop.circle.badge.checkmark", 0xe174},
    {"arrow.right.circle.fill", 0xeaaa},
    {"arrow.right.circle", 0xe5c8},
    {"arrow.right", 0xe941},
    {"hand.raised.fill", 0xe764},
    {"ellipsis.circle", 0xef64},
    {"rectangle.portrait.and.arrow.right", 0xe9ba},
    {"wifi.slash", 0xe648},
    {"moon", 0xef5e},
    {"moon.fill", 0xe51c},
    {"bell.badge", 0xe7f7},
    {"exclamationmark.circle", 0xe001},
    {"clock", 0xe8b5},
    {"list.number", 0xe242},
    {"list.bullet", 0xe241},
    {"wrench.and.screwdriver", 0xf10b},
    {"fuelpump", 0xe56d},
    {"fuelpump.fill", 0xe546},
    {"minus.circle", 0xe15d},
    {"plus.circle.fill", 0xe147},
    {"plus", 0xe145},
    {"magnifyingglass", 0xe8b6},
    {"trash", 0xe92e},
    {"barcode.viewfinder", 0xe5fa},
    {"photo.badge.magnifyingglass", 0xe410},
    {"square.and.pencil", 0xe745},
    {"photo", 0xe410},
    {"photo.on.rectangle", 0xe413},
    {"map", 0xe564},
    {"map.fill", 0xe55b},
    {"folder", 0xe2c7},
    {"square.on.square", 0xe3e0},
    {"info.circle", 0xe88f},
    {"square.grid.2x2", 0xe9b0},
    {"arrow.turn.down.right", 0xe5da},
    {"bolt.circle", 0xe932},
    {"chart.xyaxis.line", 0xe6e1},
    {"trophy", 0xea23},
    {"switch.2", 0xe429},
    {"externaldrive.connected.to.line.below", 0xe875},
    {"at", 0xe0e6},
    {"camera", 0xe412},
    {"checkerboard.rectangle", 0xe3ec},
    {"link", 0xe157},
    {"car", 0xe531},
    {"arrow.clockwise", 0xe5d5},
    {"paintpalette", 0xe40a},
};

// Built on the first call and kept for the life of the program; as a local static its construction
// is thread-safe. Don't call it from a static initialiser in another source file: the table might
// not be constructed yet, and an empty index would then stay cached. If a name is listed twice in
// the table, the later entry wins, because insert replaces the value.
const QHash<QString, char32_t>& index()
{
    static const QHash<QString, char32_t> byName = [] {
        QHash<QString, char32_t> result;
        for (const SymbolEntry& entry : table)
            result.insert(QString::fromLatin1(entry.name), entry.glyph);
        return result;
    }();
    return byName;
}

// An empty string doubles as the mark for "not loaded yet". Holding it in a function makes it
// ready on first use, whatever the order of static initialisation.
QString& loadedFamily()
{
    static QString family;
    return family;
}
} // namespace

const QList<SymbolEntry>& symbolTable()
{
    return table;
}

char32_t symbolGlyph(QStringView name)
{
    // The hash is keyed by QString, so the view is copied for the lookup. "moon" yields 0xef5e,
    // while "Moon" or an empty name yields fallbackGlyph.
    return index().value(name.toString(), fallbackGlyph);
}

// Empty until loadSymbolFont has succeeded.
QString symbolFontFamily()
{
    return loadedFamily();
}

// After a success, later calls return at once and don't register the font again. A failure leaves
// the family empty, so the next call tries once more.
bool loadSymbolFont()
{
    if (!loadedFamily().isEmpty())
        return true;
    // The id is -1 when the font can't be added. Asking for the families of that id is harmless
    // and gives an empty list, so both results can be checked together below.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/korvelin/fonts/MaterialIcons-Regular.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (id < 0 || families.isEmpty())
        return false;
    loadedFamily() = families.front();
    return true;
}

double symbolOutlineOffset(int weight, double pixelSize)
{
    // 100..900 spans about ±3.5 % of the glyph size, near the stroke change of
    // a variable icon font from thin to black.
    const int clamped = std::clamp(weight, 100, 900);
    // Weight 400 gives 0 and leaves the outline alone. As 400 isn't the middle of the range, the
    // two ends differ: at 20 pixels weight 900 gives +0.7 and weight 100 gives -0.42. Weights
    // outside the range count as the nearest end, and 500.0 keeps the division from truncating.
    return (clamped - 400) / 500.0 * 0.035 * pixelSize;
}

} // namespace korvelin
