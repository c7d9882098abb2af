/*
 * Gives each colour role its value, taken either from the shared palette or from a literal written
 * here. The functions build the colour on each call and keep no state. Literals with a fractional
 * alpha go through rgbaF, with the alpha as the last argument.
 */
#include "ui/theme/tokens.h"

namespace korvelin::tokens {

namespace {
// As QML's Qt.rgba builds it (doubles narrowed to float), so a token equals the
// literal it replaced to the bit.
QColor rgbaF(double r, double g, double b, double a)
{
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
}
} // namespace

QColor textPrimary()
{
    return argb(palette::primary);
}
QColor textMuted()
{
    return argb(palette::muted);
}
QColor textSecondary()
{
    return palette::secondary();
}
QColor buttonText()
{
    return argb(0xFFFFFFFF);
}
QColor ink()
{
    // Shares palette::canvas with canvasBase, so editing that palette entry changes both roles.
    return argb(palette::canvas);
}
QColor action()
{
    return argb(palette::lime);
}
QColor caution()
{
    return argb(palette::amber);
}
QColor destructive()
{
    return argb(palette::red);
}
QColor highlight()
{
    return argb(palette::cyan);
}
QColor lightHighlight()
{
    return argb(0xFF23588D);
}
QColor lightTitle()
{
    return argb(0xFF142133);
}
QColor lightSubtitle()
{
    return argb(0xFF33465F);
}
QColor lightBorder()
{
    return argb(palette::lightBorder);
}
QColor lightSurface()
{
    return argb(0xFFF7FAFE);
}
QColor darkButton()
{
    // White at 41 / 255, about 16 % opacity, so the button lightens whatever lies under it.
    return rgbaF(1, 1, 1, 41 / 255.0);
}
QColor darkCard()
{
    return rgbaF(44 / 255.0, 44 / 255.0, 46 / 255.0, 0.98);
}
QColor darkStroke()
{
    return rgbaF(1, 1, 1, 33 / 255.0);
}
QColor darkField()
{
    return argb(0xFF1B1B1C);
}
QColor darkFieldStroke()
{
    return rgbaF(1, 1, 1, 0.07);
}
QColor stepperTrack()
{
    return rgbaF(1, 1, 1, 0.14);
}
QColor hairline()
{
    return palette::hairline();
}
QColor canvasBase()
{
    return argb(palette::canvas);
}
QColor fieldSurface()
{
    return argb(palette::field);
}
QColor menuSurface()
{
    return argb(palette::menu);
}
QColor sectionSurface()
{
    return argb(palette::section);
}
QColor spinnerTick()
{
    return argb(0xFF8E8E93);
}
QColor tileStripes()
{
    return rgbaF(15 / 255.0, 20 / 255.0, 26 / 255.0, 31 / 255.0);
}
QColor shadow()
{
    return rgbaF(0, 0, 0, 0.5);
}
QColor buttonShadow()
{
    // The same value as alertScrim but a separate role, so either can be changed alone.
    return rgbaF(0, 0, 0, 0.25);
}
QColor alertScrim()
{
    return rgbaF(0, 0, 0, 0.25);
}
QColor sheetScrim()
{
    // Dims more than alertScrim: a backdrop channel of 200 drops to 130 here and to 150 there.
    return rgbaF(0, 0, 0, 0.35);
}

} // namespace korvelin::tokens
