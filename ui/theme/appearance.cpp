/*
 * Supplies the colours of each profile and translates colours chosen for dark views into their
 * light counterparts. The profile's own canvas, panel and accent come from a table indexed by the
 * enum, and the derived colours and appTheme build on those. surface, textColor and iconColor
 * return their input unchanged for dark profiles; for white they recognise palette entries by
 * exact ARGB value. A palette colour that changes its alpha on the way is therefore no longer
 * recognised as that entry.
 */
#include "ui/theme/appearance.h"

#include <algorithm>
#include <cmath>

namespace korvelin {

namespace {

struct ProfileData {
    const char* name;
    const char* label;
    QRgb canvas, panel, accent;
};

// Rows stand in the order of AppearanceProfile, because data uses the enum value as the index. A
// new profile needs its row at the same position here and an entry in allAppearanceProfiles, or
// profileFromName won't find it.
constexpr std::array<ProfileData, 5> profiles {{
    {"korvelin", "Korvelin Dark", 0xFF0F141A, 0xFF131A21, 0xFFCFFC45},
    {"graphite", "Graphit", 0xFF17191D, 0xFF23272D, 0xFFFFBA69},
    {"ocean", "Ozean", 0xFF0C1C29, 0xFF142C3D, 0xFF77DBFA},
    {"violet", "Violett", 0xFF1E152A, 0xFF2D2140, 0xFFDAB6FF},
    {"white", "Hell", 0xFFE9EFF7, 0xFFF7FAFE, 0xFFCFFC45},
}};

const ProfileData& data(AppearanceProfile profile)
{
    return profiles.at(static_cast<size_t>(profile));
}

constexpr QRgb lightAccent = 0xFF23588D;
constexpr QRgb lightText = 0xFF142133;
constexpr QRgb lightMuted = 0xFF33465F;

int channel(double value)
{
    // Rounds before clamping, so 33.15 becomes 33 and 52.6 becomes 53, and a result outside 0..255
    // can't reach QColor.
    return std::clamp(static_cast<int>(std::lround(value)), 0, 255);
}

// `top` at `alpha` (0..1) composited over the opaque `bottom`.
QColor blendOver(QRgb top, double alpha, QRgb bottom)
{
    // The alpha bytes of both inputs are ignored and the result is opaque. For graphite, red 255
    // at 0.08 over red 35 is 20.4 + 32.2 = 52.6, so 53.
    auto mix = [alpha](int t, int b) { return channel(t * alpha + b * (1 - alpha)); };
    return QColor(mix(qRed(top), qRed(bottom)), mix(qGreen(top), qGreen(bottom)), mix(qBlue(top), qBlue(bottom)));
}

bool isOneOf(const QColor& color, std::initializer_list<QRgb> values)
{
    return std::ranges::any_of(values, [&color](QRgb value) { return color.rgba() == value; });
}

} // namespace

QColor colorAt(QColor color, double percent)
{
    // Replaces the alpha the colour had instead of scaling it: 60 % gives 153, whether the input
    // was opaque or not.
    color.setAlpha(channel(percent / 100.0 * 255.0));
    return color;
}

QColor palette::secondary()
{
    return colorAt(argb(0xFFEBEBF5), 60);
}
QColor palette::hairline()
{
    return colorAt(Qt::white, 13);
}

QString profileName(AppearanceProfile profile)
{
    return QLatin1String(data(profile).name);
}
QString profileTextForm(AppearanceProfile profile)
{
    return QStringLiteral("AppearanceProfile.") + profileName(profile);
}
QString profileLabel(AppearanceProfile profile)
{
    return QString::fromUtf8(data(profile).label);
}

// Matches the plain name exactly and with case. The longer form from profileTextForm isn't
// accepted, and an unknown or empty name gives nullopt.
std::optional<AppearanceProfile> profileFromName(const QString& name)
{
    for (AppearanceProfile profile : allAppearanceProfiles)
        if (profileName(profile) == name)
            return profile;
    return std::nullopt;
}

QColor profileCanvas(AppearanceProfile profile)
{
    return argb(data(profile).canvas);
}
QColor profilePanel(AppearanceProfile profile)
{
    return argb(data(profile).panel);
}
QColor profileAccent(AppearanceProfile profile)
{
    return argb(data(profile).accent);
}

QColor panelHighlight(AppearanceProfile profile)
{
    switch (profile) {
    case AppearanceProfile::white:
        return argb(0xFFEDF4FC);
    case AppearanceProfile::korvelin:
        return argb(palette::menu);
    default:
        // The remaining dark profiles have no fixed highlight; theirs is the panel tinted with 8 %
        // of the accent.
        return blendOver(data(profile).accent, 0.08, data(profile).panel);
    }
}

QColor panelAccent(AppearanceProfile profile)
{
    return profile == AppearanceProfile::white ? argb(lightAccent) : profileAccent(profile);
}
// Unlike panelAccent, this gives every dark profile the same cyan, whatever its own accent is.
QColor canvasAccent(AppearanceProfile profile)
{
    return argb(profile == AppearanceProfile::white ? lightAccent : palette::cyan);
}
QColor canvasText(AppearanceProfile profile)
{
    return argb(profile == AppearanceProfile::white ? lightText : palette::primary);
}
QColor canvasMuted(AppearanceProfile profile)
{
    return argb(profile == AppearanceProfile::white ? lightMuted : palette::muted);
}
QColor borderColor(AppearanceProfile profile)
{
    return profile == AppearanceProfile::white ? argb(palette::lightBorder) : palette::hairline();
}

// For white, any colour that isn't canvas, field or menu becomes the panel colour. So map a colour
// only once: the light canvas 0xFFE9EFF7 passed in again would come back as 0xFFF7FAFE.
QColor surface(AppearanceProfile profile, const QColor& color)
{
    if (profile != AppearanceProfile::white)
        return color;
    if (isOneOf(color, {palette::canvas}))
        return argb(0xFFE9EFF7);
    if (isOneOf(color, {palette::field, palette::menu}))
        return argb(0xFFDFE8F4);
    return argb(0xFFF7FAFE);
}

// Colours outside the palette entries tested here pass through even for white, unlike in surface.
// None of the light results is itself tested for, so mapping twice changes nothing more.
QColor textColor(AppearanceProfile profile, const QColor& color)
{
    if (profile != AppearanceProfile::white)
        return color;
    // secondary carries alpha 153, so only that translucent value matches, not the opaque
    // 0xFFEBEBF5.
    if (isOneOf(color, {palette::muted, palette::secondary().rgba()}))
        return argb(lightMuted);
    if (isOneOf(color, {palette::cyan, palette::violet}))
        return argb(lightAccent);
    if (isOneOf(color, {palette::red}))
        return argb(0xFF98232D);
    if (isOneOf(color, {palette::amber}))
        return argb(0xFF754600);
    if (isOneOf(color, {palette::primary, 0xFFFFFFFF, palette::lime}))
        return argb(lightText);
    return color;
}

QColor iconColor(AppearanceProfile profile, const QColor& color)
{
    // Has to come before textColor, which would turn lime into the dark text colour and lose the
    // green of the icon.
    if (profile == AppearanceProfile::white && color.rgba() == palette::lime)
        return argb(0xFF375E13);
    return textColor(profile, color);
}

std::optional<TextStyle> mapTextStyle(AppearanceProfile profile, const std::optional<TextStyle>& style)
{
    // A style without a colour stays without one, so no colour is forced on it here.
    if (!style || !style->color)
        return style;
    TextStyle result = *style;
    result.color = textColor(profile, *style->color);
    return result;
}

AppTheme appTheme(AppearanceProfile profile)
{
    const bool light = profile == AppearanceProfile::white;
    const QColor accent = profileAccent(profile);
    const QColor selectionBase = light ? argb(lightAccent) : accent;
    AppTheme theme;
    theme.light = light;
    theme.canvas = profileCanvas(profile);
    theme.divider = borderColor(profile);
    if (light) {
        // The values are positional and must follow the field order of ColorScheme. The light
        // scheme takes its surface from the profile's panel, the dark one from its canvas.
        theme.scheme = {argb(lightAccent),     Qt::white, argb(lightAccent), Qt::black, argb(0xFFB00020), Qt::white,
                        profilePanel(profile), Qt::black, Qt::white,         Qt::black};
    } else {
        theme.scheme = {
            accent,    Qt::black,        accent,   Qt::black, argb(0xFFCF6679), Qt::black, profileCanvas(profile),
            Qt::white, argb(0xFF121212), Qt::white};
    }
    theme.cursor = panelAccent(profile);
    theme.selection = colorAt(selectionBase, 35);
    theme.selectionHandle = selectionBase;
    return theme;
}

QColor lighten(const QColor& color)
{
    // A component of 0 becomes 0.08 and 1 stays 1. As alpha is included, a fully transparent
    // colour turns faintly visible.
    auto lerp = [](double c) { return static_cast<float>(c + (1.0 - c) * 0.08); };
    return QColor::fromRgbF(lerp(color.redF()), lerp(color.greenF()), lerp(color.blueF()), lerp(color.alphaF()));
}

} // namespace korvelin
