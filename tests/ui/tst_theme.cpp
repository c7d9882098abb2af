/*
 * Pins the exact colours and text metrics of the five appearance profiles. Table-driven tests
 * fetch a row of expected ARGB values and compare them with what the theme functions return, while
 * the plain tests check single rules such as rounding, name lookup and font fallback. The white
 * profile gets the closest look, because it recolours surfaces, texts and icons that the four dark
 * profiles pass through unchanged. Expected values are written out as literals, so a deliberate
 * palette change has to be made here as well.
 */
#include "ui/theme/appearance.h"
#include "ui/theme/text_style.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QtTest>

using namespace korvelin;
using P = AppearanceProfile;

// The profile travels through the data tables as a meta type. The macro has to stand at global
// scope, hence the qualified name.
Q_DECLARE_METATYPE(korvelin::AppearanceProfile)

namespace {
QString hex(const QColor& c)
{
    // Padding to eight digits keeps the leading alpha digits of a translucent colour: 0x00FFFFFF
    // prints as #00FFFFFF, not #FFFFFF.
    return QStringLiteral("#%1").arg(c.rgba(), 8, 16, QLatin1Char('0')).toUpper();
}
// Within one step per channel: blends may round either way.
bool near(const QColor& a, const QColor& b)
{
    // The tolerance covers red, green and blue: 0x1B against 0x1C passes, against 0x1D fails.
    // Alpha has to match exactly.
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1
        && std::abs(a.blue() - b.blue()) <= 1 && a.alpha() == b.alpha();
}
} // namespace

class ThemeTest : public QObject {
    Q_OBJECT
private slots:
    void profiles_data()
    {
        QTest::addColumn<P>("profile");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QRgb>("canvas");
        QTest::addColumn<QRgb>("panel");
        QTest::addColumn<QRgb>("accent");
        QTest::addColumn<QRgb>("highlight");
        // Separate from the plain accent, because the white profile uses a different accent on
        // panels and canvas.
        QTest::addColumn<QRgb>("panelAccentValue");
        QTest::addColumn<QRgb>("canvasAccentValue");
        QTest::addColumn<QRgb>("text");
        QTest::addColumn<QRgb>("muted");
        QTest::addColumn<QRgb>("border");
        // Blends over the panel: accent at 8 %, rounded per channel.
        QTest::newRow("korvelin") << P::korvelin << "Korvelin Dark" << 0xFF0F141Au << 0xFF131A21u << 0xFFCFFC45u
                                  << 0xFF1B2530u << 0xFFCFFC45u << 0xFF4DE6FFu << 0xFFEAF1F8u << 0xFFB5C4D4u
                                  << 0x21FFFFFFu;
        // The red channel of the highlight as an example: 35 + 0.08 × (255 − 35) = 52.6, rounded
        // to 53 or 0x35. Ocean and violet follow the same sum. The korvelin and white highlights
        // are values of their own: for korvelin the sum would give red 0x22, while the row holds
        // 0x1B.
        QTest::newRow("graphite") << P::graphite << "Graphit" << 0xFF17191Du << 0xFF23272Du << 0xFFFFBA69u
                                  << 0xFF353332u << 0xFFFFBA69u << 0xFF4DE6FFu << 0xFFEAF1F8u << 0xFFB5C4D4u
                                  << 0x21FFFFFFu;
        QTest::newRow("ocean") << P::ocean << "Ozean" << 0xFF0C1C29u << 0xFF142C3Du << 0xFF77DBFAu << 0xFF1C3A4Cu
                               << 0xFF77DBFAu << 0xFF4DE6FFu << 0xFFEAF1F8u << 0xFFB5C4D4u << 0x21FFFFFFu;
        QTest::newRow("violet") << P::violet << "Violett" << 0xFF1E152Au << 0xFF2D2140u << 0xFFDAB6FFu << 0xFF3B2D4Fu
                                << 0xFFDAB6FFu << 0xFF4DE6FFu << 0xFFEAF1F8u << 0xFFB5C4D4u << 0x21FFFFFFu;
        // The plain accent stays the lime of the korvelin profile, but on panel and canvas it
        // gives way to a dark blue. The border is opaque here, where the dark profiles use white
        // at alpha 0x21.
        QTest::newRow("white") << P::white << "Hell" << 0xFFE9EFF7u << 0xFFF7FAFEu << 0xFFCFFC45u << 0xFFEDF4FCu
                               << 0xFF23588Du << 0xFF23588Du << 0xFF142133u << 0xFF33465Fu << 0xFF71849Du;
    }
    void profiles()
    {
        QFETCH(P, profile);
        QFETCH(QString, label);
        QCOMPARE(profileLabel(profile), label);
        // QTEST fetches the named column itself, using the type of its first argument, so the
        // colour has to be passed as QRgb like the column.
        QTEST(profileCanvas(profile).rgba(), "canvas");
        QTEST(profilePanel(profile).rgba(), "panel");
        QTEST(profileAccent(profile).rgba(), "accent");
        QFETCH(QRgb, highlight);
        // A rounding step is allowed here, so the check goes through near() and prints the actual
        // colour itself on failure.
        QVERIFY2(near(panelHighlight(profile), argb(highlight)), qPrintable(hex(panelHighlight(profile))));
        QTEST(panelAccent(profile).rgba(), "panelAccentValue");
        QTEST(canvasAccent(profile).rgba(), "canvasAccentValue");
        QTEST(canvasText(profile).rgba(), "text");
        QTEST(canvasMuted(profile).rgba(), "muted");
        QTEST(borderColor(profile).rgba(), "border");
        // Round trip: the name written for a profile has to lead back to the same profile.
        QCOMPARE(profileFromName(profileName(profile)), std::optional<P>(profile));
    }

    void names()
    {
        QCOMPARE(profileTextForm(P::ocean), QStringLiteral("AppearanceProfile.ocean"));
        // The lookup is case-sensitive; an unknown name gives no profile instead of a default one.
        QCOMPARE(profileFromName(QStringLiteral("Ocean")), std::nullopt);
        QCOMPARE(tsTextForm(TS::caption2), QStringLiteral("TS.caption2"));
    }

    void whiteMapping_data()
    {
        QTest::addColumn<QColor>("input");
        QTest::addColumn<QRgb>("surfaceOut");
        QTest::addColumn<QRgb>("textOut");
        QTest::addColumn<QRgb>("iconOut");
        // 60 % gives alpha 153. The translucent and the opaque form of this colour get a row each,
        // because the mapping tells them apart.
        const QColor secondary = colorAt(argb(0xFFEBEBF5), 60);
        // The role decides, not the colour alone: as a surface this turns into the light canvas,
        // as text or icon it stays dark.
        QTest::newRow("canvas") << argb(0xFF0F141A) << 0xFFE9EFF7u << 0xFF0F141Au << 0xFF0F141Au;
        QTest::newRow("field") << argb(0xFF10171F) << 0xFFDFE8F4u << 0xFF10171Fu << 0xFF10171Fu;
        QTest::newRow("menu") << argb(0xFF1B2530) << 0xFFDFE8F4u << 0xFF1B2530u << 0xFF1B2530u;
        // The one row where text and icon differ: lime text becomes near-black, a lime icon dark
        // green.
        QTest::newRow("lime") << argb(0xFFCFFC45) << 0xFFF7FAFEu << 0xFF142133u << 0xFF375E13u;
        QTest::newRow("muted") << argb(0xFFB5C4D4) << 0xFFF7FAFEu << 0xFF33465Fu << 0xFF33465Fu;
        QTest::newRow("secondary 60%") << secondary << 0xFFF7FAFEu << 0xFF33465Fu << 0xFF33465Fu;
        // With full alpha the same RGB is no longer recognised as the secondary text colour and
        // passes through.
        QTest::newRow("secondary opaque") << argb(0xFFEBEBF5) << 0xFFF7FAFEu << 0xFFEBEBF5u << 0xFFEBEBF5u;
        QTest::newRow("cyan") << argb(0xFF4DE6FF) << 0xFFF7FAFEu << 0xFF23588Du << 0xFF23588Du;
        QTest::newRow("violet") << argb(0xFFD6A6FF) << 0xFFF7FAFEu << 0xFF23588Du << 0xFF23588Du;
        QTest::newRow("red") << argb(0xFFFF4D52) << 0xFFF7FAFEu << 0xFF98232Du << 0xFF98232Du;
        QTest::newRow("amber") << argb(0xFFFFBA4D) << 0xFFF7FAFEu << 0xFF754600u << 0xFF754600u;
        QTest::newRow("primary") << argb(0xFFEAF1F8) << 0xFFF7FAFEu << 0xFF142133u << 0xFF142133u;
        QTest::newRow("white") << QColor(Qt::white) << 0xFFF7FAFEu << 0xFF142133u << 0xFF142133u;
        // The fallbacks for a colour without a mapping: a surface becomes the white panel colour,
        // text and icons keep their input.
        QTest::newRow("other") << argb(0xFF123456) << 0xFFF7FAFEu << 0xFF123456u << 0xFF123456u;
    }
    void whiteMapping()
    {
        QFETCH(QColor, input);
        QTEST(surface(P::white, input).rgba(), "surfaceOut");
        QTEST(textColor(P::white, input).rgba(), "textOut");
        QTEST(iconColor(P::white, input).rgba(), "iconOut");
        for (P dark : {P::korvelin, P::graphite, P::ocean, P::violet}) {
            QCOMPARE(surface(dark, input).rgba(), input.rgba());
            QCOMPARE(textColor(dark, input).rgba(), input.rgba());
            QCOMPARE(iconColor(dark, input).rgba(), input.rgba());
        }
    }

    void colourAtRoundsToEightBits()
    {
        // 13 % of 255 is 33.15, stored as 33 or 0x21, the alpha of the dark profiles' border. 8 %
        // is 20.4, stored as 20.
        QCOMPARE(colorAt(Qt::white, 13).alpha(), 33);
        QCOMPARE(colorAt(Qt::white, 60).alpha(), 153);
        QCOMPARE(colorAt(Qt::white, 8).alpha(), 20);
        // 16-bit float colours and 8-bit ones with the same ARGB are the same colour here.
        QVERIFY(sameColor(QColor::fromRgbF(1, 1, 1, 0.13), colorAt(Qt::white, 13)));
    }

    void textStyleMapping()
    {
        QCOMPARE(mapTextStyle(P::white, std::nullopt), std::nullopt);
        const TextStyle uncoloured = sf(TS::body);
        // A style without a colour stays without one, so it can still inherit.
        QVERIFY(!mapTextStyle(P::white, uncoloured)->color);
        const TextStyle cyan = sf(TS::body, {.color = argb(0xFF4DE6FF), .weight = 700});
        const TextStyle mapped = *mapTextStyle(P::white, cyan);
        QCOMPARE(mapped.color->rgba(), 0xFF23588Du);
        // Mapping swaps the colour and leaves the weight alone.
        QCOMPARE(mapped.weight, 700);
        QCOMPARE(mapTextStyle(P::ocean, cyan)->color->rgba(), 0xFF4DE6FFu);
    }

    void appThemes()
    {
        const AppTheme light = appTheme(P::white);
        QVERIFY(light.light);
        QCOMPARE(light.scheme.primary.rgba(), 0xFF23588Du);
        QCOMPARE(light.scheme.error.rgba(), 0xFFB00020u);
        QCOMPARE(light.scheme.surface.rgba(), 0xFFF7FAFEu);
        // 35 % of 255 is 89.25, so the selection has alpha 89.
        QCOMPARE(light.selection.rgba(), colorAt(argb(0xFF23588D), 35).rgba());
        QCOMPARE(light.divider.rgba(), 0xFF71849Du);
        const AppTheme dark = appTheme(P::graphite);
        QVERIFY(!dark.light);
        QCOMPARE(dark.canvas.rgba(), 0xFF17191Du);
        QCOMPARE(dark.scheme.primary.rgba(), 0xFFFFBA69u);
        // In the dark theme the scheme's surface is the canvas colour, whereas the white theme
        // above uses its panel colour.
        QCOMPARE(dark.scheme.surface.rgba(), 0xFF17191Du);
        QCOMPARE(dark.scheme.background.rgba(), 0xFF121212u);
        QCOMPARE(dark.scheme.error.rgba(), 0xFFCF6679u);
        QCOMPARE(dark.cursor.rgba(), 0xFFFFBA69u);
        QCOMPARE(dark.selectionHandle.rgba(), 0xFFFFBA69u);
    }

    void lightenMovesEveryComponent()
    {
        const QColor black = lighten(Qt::black);
        // The values fit a move of 8 % towards 1: black gives 0.08 × 255 = 20.4, so 20, and a full
        // alpha has nowhere left to go.
        QCOMPARE(black.red(), 20);
        QCOMPARE(black.alpha(), 255);
        // Alpha moves as well: 0.5 + 0.08 × (1 − 0.5) = 0.54. The literal is a float because
        // alphaF() returns one.
        QCOMPARE(lighten(QColor::fromRgbF(0, 0, 0, 0.5)).alphaF(), 0.54f);
    }

    void styles_data()
    {
        QTest::addColumn<TS>("style");
        QTest::addColumn<double>("size");
        QTest::addColumn<int>("weight");
        QTest::newRow("largeTitle") << TS::largeTitle << 28.0 << 400;
        QTest::newRow("title2") << TS::title2 << 19.0 << 400;
        QTest::newRow("headline") << TS::headline << 15.0 << 700;
        QTest::newRow("callout") << TS::callout << 14.0 << 400;
        QTest::newRow("footnote") << TS::footnote << 12.0 << 400;
        QTest::newRow("caption") << TS::caption << 13.0 << 400;
    }
    void styles()
    {
        QFETCH(TS, style);
        const TextStyle s = sf(style);
        QTEST(s.size, "size");
        QTEST(s.weight, "weight");
        // Line height follows the size by a fixed factor: 15 gives 17.895.
        QCOMPARE(s.lineHeight(), 1.193 * s.size);
        QVERIFY(!s.color);
    }

    void sfOverrides()
    {
        // The headline style is 700 by itself; a given weight wins over it.
        QCOMPARE(sf(TS::headline, {.weight = 400}).weight, 400);
        const TextStyle mono = sfSize(Qt::red, 17.25, Design::monospaced, true, 0.8, 800);
        QCOMPARE(mono.size, 17.25);
        QCOMPARE(mono.weight, 800);
        QCOMPARE(mono.tracking, 0.8);
        QCOMPARE(mono.font().families().first(), QStringLiteral("SF Mono"));
        // The generic family comes last, as the fallback where the named fonts are not installed.
        QCOMPARE(mono.font().families().last(), QStringLiteral("monospace"));
        // Sizes are in pixels at 96 per inch and the font takes points: 17.25 × 72 / 96 = 12.9375.
        QCOMPARE(mono.font().pointSizeF(), 17.25 * 72 / 96);
        QVERIFY(fontFamilies(Design::standard).isEmpty());
        // The strike line takes the inherited colour when the style has none.
        const TextStyle struck = sf(TS::body, {.strikethrough = true});
        QVERIFY(struck.font().strikeOut());
        QCOMPARE(decorationColor(struck, Qt::green).rgba(), QColor(Qt::green).rgba());
    }

    void defaultFontHasTabularDigits()
    {
        // Qt 6.4 cannot switch on tabular figures, so monospacedDigit relies on the
        // UI font's default digits being equally wide.
        const QFontMetricsF metrics(sf(TS::body, {.monospacedDigit = true}).font());
        // The 1 serves as the yardstick, as it is usually the narrowest digit in a font with
        // proportional figures.
        const qreal one = metrics.horizontalAdvance(QLatin1Char('1'));
        for (char digit = '0'; digit <= '9'; ++digit)
            QCOMPARE(metrics.horizontalAdvance(QLatin1Char(digit)), one);
    }
};

// Creates the application object first, which fonts and their metrics need.
QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
