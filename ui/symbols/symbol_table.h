#pragma once
// Dotted symbol names mapped to glyphs of the bundled Material Icons font.

#include <QList>
#include <QString>
#include <QStringView>

namespace korvelin {

struct SymbolEntry {
    const char* name;
    char32_t glyph;
};

// Every known name, in table order.
const QList<SymbolEntry>& symbolTable();

// The glyph of `name` (exact, case-sensitive), else the question mark in a circle.
char32_t symbolGlyph(QStringView name);
inline constexpr char32_t fallbackGlyph = 0xe8fd;

// The family name under which the bundled icon font is registered.
QString symbolFontFamily();
// Registers the embedded icon font once; false when it cannot be loaded.
bool loadSymbolFont();

// A symbol of nominal size s is drawn in a square of 1.15·s.
inline constexpr double symbolScale = 1.15;
inline double symbolBox(double size)
{
    return size * symbolScale;
}

// The font is static: a weight is emulated by growing (positive) or shrinking
// (negative) the glyph outline by this many pixels; 400 is the font's own weight.
double symbolOutlineOffset(int weight, double pixelSize);

} // namespace korvelin
