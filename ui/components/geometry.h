#pragma once
// Pure geometry of the components: menu placement, sheet size, the one-line
// text fit and the stripe decoration.

#include <QLineF>
#include <QList>
#include <QRectF>
#include <QSizeF>

namespace korvelin {

// --- menus ---
struct MenuLayoutInput {
    QRectF anchor;            // the anchor's bounds in overlay coordinates
    QSizeF overlay;           // W x H
    double naturalWidth = 0;  // the widest row's width
    double contentHeight = 0; // rows, title row and list padding
};
struct MenuWidthRange {
    double minimum, maximum;
};
MenuWidthRange menuWidthRange(double overlayWidth);
// Round up to a multiple of 56, then clamp into the range.
double menuWidth(double naturalWidth, double overlayWidth);
double menuMaxHeight(double overlayHeight);
QRectF menuRect(const MenuLayoutInput& input);

inline constexpr double menuAnchorGap = 5;
inline constexpr double menuEdgeMargin = 8;

// Leading column width over all rows: 58 with any thumbnail, 24 with any symbol, else 0.
double menuLeadingColumn(bool anyThumbnail, bool anySymbol);

// --- sheets ---
struct SheetSizeInput {
    QSizeF window;
    bool fitContent = false;
    double contentHeight = 0; // only with fitContent
    double idealHeight = 640;
    double idealWidth = 520;
    double minHeight = 300;
    double minWidth = 310;
};
// On a window smaller than the minimum plus 40 the window bound wins, so the
// size never exceeds the window and is never negative.
QSizeF sheetSize(const SheetSizeInput& input);
inline constexpr double sheetWindowMargin = 40;

// --- one-line text fit ---
struct TextFit {
    double scale = 1;
    bool elide = false;
};
// `available` < 0 or infinite means unbounded.
TextFit fitText(double naturalWidth, double available, double minScale);
// The font size of a fitted text: a style without a size counts as 17; without
// a style the font is not scaled.
double fittedFontSize(bool hasStyle, double styleSize, bool styleHasSize, const TextFit& fit);

// A reading row scaled down uniformly (never up) to fit.
double scaleDownToFit(double naturalWidth, double available);

// --- decorations ---
// The six parallel stripes, 12 px apart, leaning right at the top.
QList<QLineF> stripeSegments(QSizeF size);
double panelPadding(double windowWidth);

} // namespace korvelin
