/*
 * Works out sizes and positions for menus, sheets and single lines of text from plain numbers,
 * without stored state. menuRect joins the menu parts: its width comes from menuWidth, which
 * clamps into menuWidthRange, and its height is capped by menuMaxHeight. The result of fitText
 * feeds fittedFontSize. Room that would come out negative on a tiny window is raised to zero
 * first.
 */
#include "ui/components/geometry.h"

#include <algorithm>
#include <cmath>

namespace korvelin {

namespace {
// std::clamp with lo > hi is undefined; every bound below is ordered first.
double orderedClamp(double value, double low, double high)
{
    return std::min(std::max(value, low), high);
}
bool unbounded(double width)
{
    return width < 0 || std::isinf(width);
}
} // namespace

MenuWidthRange menuWidthRange(double overlayWidth)
{
    // Both bounds share the same cap, so the minimum cannot pass the maximum: an overlay of 300
    // gives 244 to 268, one of 200 gives 168 for both.
    const double room = std::max(0.0, overlayWidth - 32);
    return {std::min(room, 244.0), std::min(room, 420.0)};
}

double menuWidth(double naturalWidth, double overlayWidth)
{
    const MenuWidthRange range = menuWidthRange(overlayWidth);
    // A natural width of 250 becomes 280; 300 becomes 336, which an overlay of 320 then cuts to
    // 288, so the result need not be a multiple of 56.
    const double rounded = std::ceil(std::max(0.0, naturalWidth) / 56.0) * 56.0;
    return orderedClamp(rounded, range.minimum, range.maximum);
}

double menuMaxHeight(double overlayHeight)
{
    return std::max(0.0, 0.72 * overlayHeight);
}

QRectF menuRect(const MenuLayoutInput& input)
{
    const double W = input.overlay.width();
    const double H = input.overlay.height();
    const double width = menuWidth(input.naturalWidth, W);
    const double height = std::min(std::max(0.0, input.contentHeight), menuMaxHeight(H));
    const double leftGap = input.anchor.left();
    const double rightGap = W - input.anchor.right();
    // The menu lines up with the anchor edge that is nearer to its side of the overlay; a tie goes
    // left.
    double x = leftGap <= rightGap ? input.anchor.left() : input.anchor.right() - width;
    double y = input.anchor.bottom() + menuAnchorGap;
    x = std::max(menuEdgeMargin, std::min(x, W - menuEdgeMargin - width));
    // Near the bottom this moves the menu up, even over its anchor. The outer max decides a
    // conflict, so the top margin wins.
    y = std::max(menuEdgeMargin, std::min(y, H - menuEdgeMargin - height));
    return {x, y, width, height};
}

double menuLeadingColumn(bool anyThumbnail, bool anySymbol)
{
    if (anyThumbnail)
        return 58;
    return anySymbol ? 24 : 0;
}

QSizeF sheetSize(const SheetSizeInput& input)
{
    const double availableWidth = std::max(0.0, input.window.width() - sheetWindowMargin);
    const double availableHeight = std::max(0.0, input.window.height() - sheetWindowMargin);
    const double width = std::min(std::max(input.idealWidth, input.minWidth), availableWidth);
    const double wanted =
        input.fitContent ? std::max(0.0, input.contentHeight) : std::max(input.idealHeight, input.minHeight);
    return {width, std::min(wanted, availableHeight)};
}

TextFit fitText(double naturalWidth, double available, double minScale)
{
    if (unbounded(available) || std::isnan(available) || naturalWidth <= available)
        return {};
    // A scale outside (0, 1] means no shrinking, only eliding. With 200 wanted, 120 available and
    // a floor of 0.75, the ratio 0.6 is raised to 0.75.
    const double floor = minScale > 0 && minScale <= 1 ? minScale : 1;
    const double ratio = naturalWidth > 0 ? available / naturalWidth : 1;
    return {orderedClamp(ratio, floor, 1), true};
}

double fittedFontSize(bool hasStyle, double styleSize, bool styleHasSize, const TextFit& fit)
{
    if (!hasStyle)
        return styleSize;
    return (styleHasSize ? styleSize : 17.0) * fit.scale;
}

double scaleDownToFit(double naturalWidth, double available)
{
    if (unbounded(available) || std::isnan(available) || naturalWidth <= 0)
        return 1;
    return std::min(1.0, available / naturalWidth);
}

QList<QLineF> stripeSegments(QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    QList<QLineF> lines;
    for (int i = 0; i < 6; ++i) {
        // For 100 x 50 the first stripe runs from (115, 0) to (87.5, 50).
        const double top = w - 12.0 * i + 0.3 * h;
        lines.append(QLineF(top, 0, top - 0.55 * h, h));
    }
    return lines;
}

double panelPadding(double windowWidth)
{
    return windowWidth >= 760 ? 22 : 16;
}

} // namespace korvelin
