#pragma once
// The named type scale and `sf`, which turns a named style plus overrides into
// a concrete style with the app's fixed line height.

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvelin {

enum class TS { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };
enum class Design { standard, monospaced };

inline constexpr double lineHeightFactor = 1.193;

double styleSize(TS style);
int defaultWeight(TS style);
// Family fallbacks: empty for the platform default, the monospace chain otherwise.
QStringList fontFamilies(Design design);
QString tsTextForm(TS style);          // "TS.body"
QString designTextForm(Design design); // "Design.standard"

struct TextStyle {
    double size = 17;
    int weight = 400;
    std::optional<QColor> color; // none inherits the ambient colour
    double tracking = 0;
    Design design = Design::standard;
    // Qt 6.4 cannot switch on tabular figures; the UI font's default digits are
    // tabular, so this needs nothing of the font.
    bool monospacedDigit = false;
    bool strikethrough = false;

    double lineHeight() const { return lineHeightFactor * size; }
    // The font at `pixelsPerPoint` (logical DPI / 72); fractional sizes survive
    // because the size is set in points.
    QFont font(double pixelsPerPoint = 96.0 / 72.0) const;
};

struct SfOptions {
    std::optional<QColor> color {};
    Design design = Design::standard;
    bool monospacedDigit = false;
    std::optional<double> size {};
    bool strikethrough = false;
    double tracking = 0;
    std::optional<int> weight {};
};

TextStyle sf(TS style, const SfOptions& options = {});
TextStyle sfSize(std::optional<QColor> color, double size, Design design = Design::standard,
                 bool monospacedDigit = false, double tracking = 0, int weight = 400);

// The colour the strike-through line is drawn in: the style's, else the inherited one.
QColor decorationColor(const TextStyle& style, const QColor& inherited);

} // namespace korvelin
