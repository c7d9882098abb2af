/*
 * Resolves a named style and optional overrides into a plain TextStyle value, and that value into
 * a QFont when asked. sf does the merging, and sfSize feeds it an explicit size and weight on top
 * of body. Both leave an absent colour empty, so the choice of the inherited one waits until
 * decorationColor or the view needs it.
 */
#include "ui/theme/text_style.h"

#include <array>

namespace korvelin {

namespace {
// Indexed by TS in declaration order, so a new style needs an entry at the same position here and
// in tsNames. Position 5 is body: 15.
constexpr std::array<double, 11> sizes {28, 24, 19, 17, 15, 15, 14, 13, 12, 13, 12};
constexpr std::array<const char*, 11> tsNames {"largeTitle", "title",       "title2",   "title3",  "headline", "body",
                                               "callout",    "subheadline", "footnote", "caption", "caption2"};
} // namespace

double styleSize(TS style)
{
    return sizes.at(static_cast<size_t>(style));
}

int defaultWeight(TS style)
{
    return style == TS::headline ? 700 : 400;
}

QStringList fontFamilies(Design design)
{
    if (design == Design::standard)
        return {};
    return {QStringLiteral("SF Mono"), QStringLiteral("Menlo"), QStringLiteral("Roboto Mono"),
            QStringLiteral("Consolas"), QStringLiteral("monospace")};
}

QString tsTextForm(TS style)
{
    return QStringLiteral("TS.") + QLatin1String(tsNames.at(static_cast<size_t>(style)));
}

QString designTextForm(Design design)
{
    return design == Design::standard ? QStringLiteral("Design.standard") : QStringLiteral("Design.monospaced");
}

QFont TextStyle::font(double pixelsPerPoint) const
{
    QFont result;
    const QStringList families = fontFamilies(design);
    if (!families.isEmpty())
        result.setFamilies(families);
    // The size is in logical pixels and QFont takes points: 15 at 96 / 72 pixels per point gives
    // 11.25 pt.
    result.setPointSizeF(size / pixelsPerPoint);
    result.setWeight(static_cast<QFont::Weight>(weight));
    result.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    result.setStrikeOut(strikethrough);
    return result;
}

TextStyle sf(TS style, const SfOptions& options)
{
    TextStyle result;
    result.color = options.color;
    // An override wins even when it is 0; only an empty optional falls back to the table.
    result.size = options.size.value_or(styleSize(style));
    result.weight = options.weight.value_or(defaultWeight(style));
    result.tracking = options.tracking;
    result.design = options.design;
    result.monospacedDigit = options.monospacedDigit;
    result.strikethrough = options.strikethrough;
    return result;
}

TextStyle sfSize(std::optional<QColor> color, double size, Design design, bool monospacedDigit, double tracking,
                 int weight)
{
    return sf(TS::body,
              {.color = color,
               .design = design,
               .monospacedDigit = monospacedDigit,
               .size = size,
               .tracking = tracking,
               .weight = weight});
}

QColor decorationColor(const TextStyle& style, const QColor& inherited)
{
    return style.color.value_or(inherited);
}

} // namespace korvelin
