#pragma once
// The five colour profiles and the mapping that turns the dark palette that
// every view is written against into the light profile's colours.

#include "ui/theme/text_style.h"

#include <QColor>
#include <QString>

#include <array>
#include <optional>

namespace korvelin {

enum class AppearanceProfile { korvelin, graphite, ocean, violet, white };

inline constexpr std::array<AppearanceProfile, 5> allAppearanceProfiles {
    AppearanceProfile::korvelin, AppearanceProfile::graphite, AppearanceProfile::ocean, AppearanceProfile::violet,
    AppearanceProfile::white};

// 8-bit ARGB constant; colours are compared by rgba(), never by QColor::operator==
// (that compares 16-bit components and the colour model).
inline QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}
// The colour with its alpha set to percent/100, rounded to 8 bits (13 % is 33).
QColor colorAt(QColor color, double percent);
inline bool sameColor(const QColor& a, const QColor& b)
{
    return a.rgba() == b.rgba();
}

namespace palette {
inline constexpr QRgb primary = 0xFFEAF1F8;
inline constexpr QRgb muted = 0xFFB5C4D4;
inline constexpr QRgb lime = 0xFFCFFC45;
inline constexpr QRgb cyan = 0xFF4DE6FF;
inline constexpr QRgb violet = 0xFFD6A6FF;
inline constexpr QRgb red = 0xFFFF4D52;
inline constexpr QRgb amber = 0xFFFFBA4D;
inline constexpr QRgb canvas = 0xFF0F141A;
inline constexpr QRgb field = 0xFF10171F;
inline constexpr QRgb menu = 0xFF1B2530;
inline constexpr QRgb section = 0xFF131A21;
inline constexpr QRgb button = 0xFF1D2630;
inline constexpr QRgb lightBorder = 0xFF71849D;
QColor secondary(); // #EBEBF5 at 60 %
QColor hairline();  // white at 13 %
} // namespace palette

QString profileName(AppearanceProfile profile);                        // "korvelin"
QString profileTextForm(AppearanceProfile profile);                    // "AppearanceProfile.korvelin"
std::optional<AppearanceProfile> profileFromName(const QString& name); // stored form
QString profileLabel(AppearanceProfile profile);                       // "Korvelin Dark"

QColor profileCanvas(AppearanceProfile profile);
QColor profilePanel(AppearanceProfile profile);
QColor profileAccent(AppearanceProfile profile);
QColor panelHighlight(AppearanceProfile profile);
QColor panelAccent(AppearanceProfile profile);
QColor canvasAccent(AppearanceProfile profile);
QColor canvasText(AppearanceProfile profile);
QColor canvasMuted(AppearanceProfile profile);
QColor borderColor(AppearanceProfile profile);

// Identity for the dark profiles; the light counterpart for white.
QColor surface(AppearanceProfile profile, const QColor& color);
QColor textColor(AppearanceProfile profile, const QColor& color);
QColor iconColor(AppearanceProfile profile, const QColor& color);
std::optional<TextStyle> mapTextStyle(AppearanceProfile profile, const std::optional<TextStyle>& style);

// The app-wide theme values built from a profile.
struct ColorScheme {
    QColor primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface, background, onBackground;
};
struct AppTheme {
    bool light = false;
    QColor canvas; // page background
    QColor divider;
    ColorScheme scheme;
    QColor cursor;
    QColor selection; // at 35 %
    QColor selectionHandle;
};
AppTheme appTheme(AppearanceProfile profile);

// The lerp of every component, alpha included, 8 % towards white.
QColor lighten(const QColor& color);

} // namespace korvelin
