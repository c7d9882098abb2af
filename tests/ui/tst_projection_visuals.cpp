// The race-track display's visuals: which lamps light in which colour and what they say,
// the fuel reading's clamp, colours and texts, the plate's shape and its repaint rule, the
// backdrop's course, strokes and start, and pictures of all four.
#include "tests/support/build_paths.h"
#include "tests/ui/paint_recorder.h"
#include "tests/ui/picture_check.h"
#include "ui/host_screen/projection_visuals.h"
#include "ui/host_screen/race_controls.h"
#include "ui/qml_plugins.h"
#include "ui/theme/appearance.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

// Pulls the static plugin into the test, so that the QML below can import Korvelin.HostScreen.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;

using OptionalLight = std::optional<CarreraLight>;
// Stands at global scope, as the macro requires; with it an optional light can be stored in a test
// column and read back by QFETCH.
Q_DECLARE_METATYPE(OptionalLight)

namespace {

// A lamp pattern as one letter per lamp: - off, R red, A amber, L lime, C cyan.
QString patternOf(const projection::LampColours& colours)
{
    // The letters follow the lamps' index order, so a failed comparison shows the whole row of
    // lamps at once.
    QString pattern;
    for (const QColor& colour : colours) {
        switch (colour.rgba()) {
        case projection::offColour:
            pattern += QLatin1Char('-');
            break;
        case projection::redColour:
            pattern += QLatin1Char('R');
            break;
        case projection::amberColour:
            pattern += QLatin1Char('A');
            break;
        case projection::limeColour:
            pattern += QLatin1Char('L');
            break;
        case projection::cyanColour:
            pattern += QLatin1Char('C');
            break;
        default:
            // A colour outside the five shows as a question mark, so the string keeps its length
            // and cannot match a pattern by accident.
            pattern += QLatin1Char('?');
        }
    }
    return pattern;
}

// Each channel within `tolerance` of the expected colour.
bool near(const QColor& got, const QColor& expected, int tolerance = 12)
{
    // Alpha is compared as well, so a pixel left unpainted on a transparent ground does not pass
    // as a dark colour.
    return std::abs(got.red() - expected.red()) <= tolerance && std::abs(got.green() - expected.green()) <= tolerance
        && std::abs(got.blue() - expected.blue()) <= tolerance && std::abs(got.alpha() - expected.alpha()) <= tolerance;
}

// Takes the raw fuel through fuelLevel, so a row may pass 130 or -5 and still gets a bar within
// its limits. The ground starts transparent, so unpainted pixels fail the comparison in near.
QImage fuelBarImage(QSize size, int fuel, bool lightProfile)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    projection::paintFuelBar(painter, size, projection::fuelLevel(fuel), lightProfile);
    return image;
}

// Counts its paints, so that a test sees which changes repaint the plate.
class CountingPlate : public PlatePainter {
public:
    using PlatePainter::PlatePainter;
    // Use differences from a settled count, not the count itself, since showing a window may paint
    // more than once.
    int paints = 0;
    void paint(QPainter* painter) override
    {
        ++paints;
        PlatePainter::paint(painter);
    }
};

// Builds an object from inline QML. On an error it logs the reason and returns null, so callers
// check the pointer they cast from it. The caller owns the object and must destroy it before the
// engine, which the tests do by declaring the engine first.
std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& qml)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning().noquote() << component.errorString();
    return object;
}

} // namespace

class ProjectionVisualsTest : public QObject {
    Q_OBJECT
private slots:
    // The lamps over phases, the app's countdown and the Control Unit's light.
    void lamps_data()
    {
        // The rows fix an order of precedence: a finished or cancelled race decides first, then a
        // paused race under a running light, then the light if there is one, then the app's
        // countdown, and last the phase alone. lampColours and lightsLabel get the same three
        // inputs and must settle on the same source.
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<int>("countdown"); // -1 for none
        QTest::addColumn<OptionalLight>("light");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("label");
        const OptionalLight none;
        // Builds the exact column type: QtTest checks each value's type against its column, so a
        // bare LightReady would be refused.
        const auto light = [](auto state) { return OptionalLight(CarreraLight(state)); };
        const RacePhase staging = RacePhase::staging;

        QTest::newRow("ready: the middle lamp") << staging << -1 << light(LightReady {}) << "--R--"
                                                << "Bereit";
        QTest::newRow("stopped") << staging << -1 << light(LightStopped {}) << "RRRRR"
                                 << "Angehalten";
        QTest::newRow("countdown, 1 lamp") << staging << -1 << light(LightCountdown {1}) << "R----"
                                           << "Startampel 1/5";
        QTest::newRow("countdown, 3 lamps") << staging << -1 << light(LightCountdown {3}) << "RRR--"
                                            << "Startampel 3/5";
        QTest::newRow("countdown, 5 lamps") << staging << -1 << light(LightCountdown {5}) << "RRRRR"
                                            << "Startampel 5/5";
        QTest::newRow("released") << RacePhase::running << -1 << light(LightRunning {}) << "LLLLL"
                                  << "Freigegeben";
        QTest::newRow("false start") << staging << -1 << light(LightFalseStart {}) << "AAAAA"
                                     << "Frühstart gemeldet";
        // An unknown light does not fall back to the phase: without a light this running race
        // would show lime, but here the lamps stay dark.
        QTest::newRow("unknown light") << RacePhase::running << -1 << light(LightUnknown {}) << "-----"
                                       << "Unbekannt";
        // The light wins over the phase here; without one, a finishing race shows amber and the
        // text for the last lap.
        QTest::newRow("finishing on the unit's light")
            << RacePhase::finishing << -1 << light(LightRunning {}) << "LLLLL"
            << "Freigegeben";
        // The app paused a race the unit still lets run: the phase speaks.
        QTest::newRow("paused, released light") << RacePhase::paused << -1 << light(LightRunning {}) << "AAAAA"
                                                << "Pausiert";
        QTest::newRow("paused, stopped light") << RacePhase::paused << -1 << light(LightStopped {}) << "RRRRR"
                                               << "Angehalten";
        // Over is over, whatever the unit says.
        QTest::newRow("finished, released light") << RacePhase::finished << -1 << light(LightRunning {}) << "CCCCC"
                                                  << "Beendet";
        QTest::newRow("finished, countdown light") << RacePhase::finished << -1 << light(LightCountdown {2}) << "CCCCC"
                                                   << "Beendet";
        QTest::newRow("cancelled, ready light") << RacePhase::cancelled << -1 << light(LightReady {}) << "RRRRR"
                                                << "Abgebrochen";
        // The app's own countdown: 2 (4 - s) lamps, none from 4 s on.
        QTest::newRow("app countdown 5 s") << staging << 5 << none << "-----"
                                           << "Start in 5 Sekunden";
        QTest::newRow("app countdown 4 s") << staging << 4 << none << "-----"
                                           << "Start in 4 Sekunden";
        QTest::newRow("app countdown 3 s") << staging << 3 << none << "RR---"
                                           << "Start in 3 Sekunden";
        QTest::newRow("app countdown 2 s") << staging << 2 << none << "RRRR-"
                                           << "Start in 2 Sekunden";
        // 2 (4 - 1) = 6 is more than there are lamps, so the count stops at five; at the other
        // end, 5 s gives -2 and lights none.
        QTest::newRow("app countdown 1 s") << staging << 1 << none << "RRRRR"
                                           << "Start in 1 Sekunden";
        // A light that counts wins over the countdown, in lamps and label.
        QTest::newRow("countdown under a ready light") << staging << 2 << light(LightReady {}) << "--R--"
                                                       << "Bereit";
        // Without light or countdown the phase decides.
        QTest::newRow("staging") << staging << -1 << none << "-----"
                                 << "Startaufstellung";
        QTest::newRow("running") << RacePhase::running << -1 << none << "LLLLL"
                                 << "Läuft";
        QTest::newRow("paused") << RacePhase::paused << -1 << none << "AAAAA"
                                << "Pausiert";
        QTest::newRow("finishing") << RacePhase::finishing << -1 << none << "AAAAA"
                                   << "Letzte Runde";
        QTest::newRow("finished") << RacePhase::finished << -1 << none << "CCCCC"
                                  << "Beendet";
        QTest::newRow("cancelled") << RacePhase::cancelled << -1 << none << "RRRRR"
                                   << "Abgebrochen";
    }
    void lamps()
    {
        QFETCH(RacePhase, phase);
        QFETCH(int, countdown);
        QFETCH(OptionalLight, light);
        QFETCH(QString, pattern);
        QFETCH(QString, label);
        // A negative number in the table becomes no countdown at all; 0 would be kept as a real
        // value.
        const std::optional<int> seconds = countdown >= 0 ? std::optional(countdown) : std::nullopt;
        QCOMPARE(patternOf(projection::lampColours(phase, seconds, light)), pattern);
        QCOMPARE(projection::lightsLabel(phase, seconds, light), label);
    }

    // The footer hands the light over as a RaceControlsModel.Light and its lit lamps.
    void footerLight_data()
    {
        QTest::addColumn<int>("light");
        QTest::addColumn<int>("lamps");
        QTest::addColumn<OptionalLight>("expected");
        const auto light = [](auto state) { return OptionalLight(CarreraLight(state)); };
        QTest::newRow("none") << int(RaceControlsModel::NoLight) << 0 << OptionalLight();
        // The lamp count goes into the expected light only for a countdown; the other rows pass 0.
        QTest::newRow("ready") << int(RaceControlsModel::ReadyLight) << 0 << light(LightReady {});
        QTest::newRow("stopped") << int(RaceControlsModel::StoppedLight) << 0 << light(LightStopped {});
        QTest::newRow("countdown") << int(RaceControlsModel::CountdownLight) << 4 << light(LightCountdown {4});
        // There are five lamps, so a count of 9 is cut to 5 instead of being passed on.
        QTest::newRow("countdown beyond 5") << int(RaceControlsModel::CountdownLight) << 9 << light(LightCountdown {5});
        QTest::newRow("running") << int(RaceControlsModel::RunningLight) << 0 << light(LightRunning {});
        QTest::newRow("false start") << int(RaceControlsModel::FalseStartLight) << 0 << light(LightFalseStart {});
        QTest::newRow("unknown") << int(RaceControlsModel::UnknownLight) << 0 << light(LightUnknown {});
        // 42 is no light of the model, yet an int can carry it; it gives no light, which is not
        // the same as an unknown one.
        QTest::newRow("out of range") << 42 << 0 << OptionalLight();
    }
    void footerLight()
    {
        QFETCH(int, light);
        QFETCH(int, lamps);
        QFETCH(OptionalLight, expected);
        QCOMPARE(projection::footerLight(light, lamps), expected);
    }

    // The component as the footer binds it: its lamps and label follow every input.
    void lightsComponent()
    {
        QQmlEngine engine;
        const std::unique_ptr<QObject> object =
            create(engine,
                   "import Korvelin.Theme\nimport Korvelin.HostScreen\nProjectionLights { phase: RacePhase.Paused; "
                   "light: RaceControlsModel.RunningLight }");
        auto* lamps = qobject_cast<ProjectionLamps*>(object.get());
        QVERIFY(lamps);
        QCOMPARE(lamps->implicitWidth(), 144.0);
        QCOMPARE(lamps->implicitHeight(), 36.0);
        // The same inputs as a paused race under a running light in the table above: the phase
        // speaks, so the lamps are amber.
        QCOMPARE(lamps->label(), QStringLiteral("Pausiert"));
        QCOMPARE(lamps->lamp(0).rgba(), projection::amberColour);

        QSignalSpy labels(lamps, &ProjectionLamps::labelChanged);
        lamps->setPhase(int(RacePhase::staging));
        // Between these setters the inputs are mixed, so label and lamps are checked only after
        // the last one.
        lamps->setLight(RaceControlsModel::CountdownLight);
        lamps->setLightLamps(3);
        QCOMPARE(lamps->label(), QStringLiteral("Startampel 3/5"));
        QCOMPARE(lamps->lamp(2).rgba(), projection::redColour);
        QCOMPARE(lamps->lamp(3).rgba(), projection::offColour);
        // The lamps are numbered 0 to 4; an index past them gives a transparent colour.
        QCOMPARE(lamps->lamp(5), QColor(Qt::transparent));

        // The light has to go first: while one is set, it wins over the countdown.
        lamps->setLight(RaceControlsModel::NoLight);
        lamps->setCountdownSeconds(4);
        QCOMPARE(lamps->label(), QStringLiteral("Start in 4 Sekunden"));
        QCOMPARE(lamps->lamp(0).rgba(), projection::offColour);
        // Earlier setters have already sent signals, so the repeats below are judged by the
        // difference from this count.
        const qsizetype changes = labels.size();
        // Setting what is already set changes nothing.
        lamps->setCountdownSeconds(4);
        lamps->setPhase(int(RacePhase::staging));
        QCOMPARE(labels.size(), changes);
        // -1 is no countdown, and a phase out of range is staging.
        lamps->setCountdownSeconds(-1);
        lamps->setPhase(99);
        QCOMPARE(lamps->label(), QStringLiteral("Startaufstellung"));
    }

    void fuel_data()
    {
        QTest::addColumn<QVariant>("fuel");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        const QRgb lime = projection::limeColour;
        const QRgb amber = projection::amberColour;
        const QRgb red = projection::redColour;
        // The first four rows have no value: both texts say so, and the percentage and colour
        // given for them are not compared.
        QTest::newRow("undefined") << QVariant() << false << 0 << QRgb(0) << "Kein Wert"
                                   << "Kein Wert";
        // QML's null arrives in C++ as a QVariant holding nullptr, unlike undefined, which arrives
        // as an invalid QVariant.
        QTest::newRow("null") << QVariant::fromValue(nullptr) << false << 0 << QRgb(0) << "Kein Wert"
                              << "Kein Wert";
        QTest::newRow("not a number") << QVariant(QStringLiteral("voll")) << false << 0 << QRgb(0) << "Kein Wert"
                                      << "Kein Wert";
        QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN()) << false << 0 << QRgb(0)
                             << "Kein Wert"
                             << "Kein Wert";
        // The rows from here on also fix the colour limits: lime above 50, amber from 21 to 50,
        // red from 20 down.
        QTest::newRow("130 clamps") << QVariant(130) << true << 100 << lime << "100 %"
                                    << "Tank 100 Prozent";
        QTest::newRow("100") << QVariant(100) << true << 100 << lime << "100 %"
                             << "Tank 100 Prozent";
        QTest::newRow("51") << QVariant(51) << true << 51 << lime << "51 %"
                            << "Tank 51 Prozent";
        QTest::newRow("50") << QVariant(50) << true << 50 << amber << "50 %"
                            << "Tank 50 Prozent";
        QTest::newRow("21") << QVariant(21) << true << 21 << amber << "21 %"
                            << "Tank 21 Prozent";
        QTest::newRow("20") << QVariant(20) << true << 20 << red << "20 %"
                            << "Tank 20 Prozent";
        QTest::newRow("0") << QVariant(0) << true << 0 << red << "0 %"
                           << "Tank 0 Prozent";
        QTest::newRow("-5 clamps") << QVariant(-5) << true << 0 << red << "0 %"
                                   << "Tank 0 Prozent";
        QTest::newRow("a fraction rounds") << QVariant(50.6) << true << 51 << lime << "51 %"
                                           << "Tank 51 Prozent";
        QTest::newRow("a 64-bit count") << QVariant(qint64(33)) << true << 33 << amber << "33 %"
                                        << "Tank 33 Prozent";
        // 1e300 does not fit into an int, so the limits have to be applied before the conversion,
        // whose result would otherwise be undefined.
        QTest::newRow("far beyond") << QVariant(1e300) << true << 100 << lime << "100 %"
                                    << "Tank 100 Prozent";
    }
    void fuel()
    {
        QFETCH(QVariant, fuel);
        QFETCH(bool, hasValue);
        QFETCH(int, percent);
        QFETCH(QRgb, colour);
        QFETCH(QString, text);
        QFETCH(QString, name);
        FuelBar bar;
        QSignalSpy readings(&bar, &FuelBar::readingChanged);
        bar.setFuel(fuel);
        QCOMPARE(bar.hasValue(), hasValue);
        // A new bar has no value, so setting something that is not a number changes nothing and
        // sends no signal. A fuel of 0 does send one, since it goes from no value to a value.
        QCOMPARE(readings.size(), hasValue ? 1 : 0);
        QCOMPARE(bar.text(), text);
        QCOMPARE(bar.accessibleName(), name);
        if (hasValue) {
            QCOMPARE(bar.percent(), percent);
            QCOMPARE(bar.color().rgba(), colour);
        }
    }

    void fuelBarHeight_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("factor");
        QTest::addColumn<double>("height");
        // The factor multiplies a base height of 23, or 17 when compact: 23 x 1.5 = 34.5, which is
        // not rounded to whole pixels.
        QTest::newRow("full") << false << 1.0 << 23.0;
        QTest::newRow("compact") << true << 1.0 << 17.0;
        QTest::newRow("full, scaled") << false << 1.5 << 34.5;
        QTest::newRow("compact, scaled") << true << 2.0 << 34.0;
    }
    void fuelBarHeight()
    {
        QFETCH(bool, compact);
        QFETCH(double, factor);
        QFETCH(double, height);
        FuelBar bar;
        bar.setCompact(compact);
        bar.setFactor(factor);
        QCOMPARE(bar.implicitHeight(), height);
    }

    // The fill covers the value's share of the width from the left, over the track.
    void fuelBarFill_data()
    {
        QTest::addColumn<int>("fuel");
        QTest::addColumn<bool>("lightProfile");
        QTest::addColumn<int>("edge"); // the first column of track right of the fill
        QTest::addColumn<QRgb>("fill");
        QTest::addColumn<QRgb>("track");
        // The edge is the clamped percentage of the 200 pixel width: 70 gives 140, 130 gives 200
        // and lies past the last column, -5 gives 0 and leaves only track. Columns 118 and 120,
        // compared at the end, are on the same side of the edge in each row, so only the tick can
        // make them differ.
        QTest::newRow("half") << 50 << false << 100 << projection::amberColour << QRgb(0xFF353F4B);
        QTest::newRow("full") << 130 << false << 200 << projection::limeColour << QRgb(0xFF353F4B);
        QTest::newRow("empty") << -5 << false << 0 << projection::redColour << QRgb(0xFF353F4B);
        // The light profile's own track, and the fill through its mapping.
        QTest::newRow("light profile") << 70 << true << 140 << QRgb(0xFF375E13) << QRgb(0xFFD8E1ED);
    }
    void fuelBarFill()
    {
        QFETCH(int, fuel);
        QFETCH(bool, lightProfile);
        QFETCH(int, edge);
        QFETCH(QRgb, fill);
        QFETCH(QRgb, track);
        const QImage image = fuelBarImage(QSize(200, 23), fuel, lightProfile);
        const int middle = 11;
        // Clear of the border, the ticks (at 40, 80, 120, 160) and the edge's pixel.
        for (int x = 3; x < 197; ++x) {
            // With the edge at 100 this leaves out columns 99 and 100, where the end of the fill
            // may blend with the track.
            if (x % 40 == 0 || x == edge || x == edge - 1)
                continue;
            const QColor expected = argb(x < edge ? fill : track);
            QVERIFY2(near(image.pixelColor(x, middle), expected),
                     qPrintable(QStringLiteral("x %1: %2").arg(x).arg(image.pixelColor(x, middle).name())));
        }
        // A tick darkens what lies under it.
        QVERIFY(image.pixelColor(120, middle).lightness() < image.pixelColor(118, middle).lightness());
    }

    void plateShape()
    {
        // The right side slants: the top runs to x = 60, while the bottom stops 10 short of it, at
        // 50.
        QCOMPARE(projection::platePolygon(QSizeF(60, 30)),
                 QPolygonF({QPointF(0, 0), QPointF(60, 0), QPointF(50, 30), QPointF(0, 30)}));
        QCOMPARE(projection::plateAccessibleName(3), QStringLiteral("Platz 3"));

        QImage image(60, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image's pixels are read.
            QPainter painter(&image);
            projection::paintPlate(painter, image.size(), Qt::white);
        }
        // From 94 % at the top left to 46 % at the bottom right; nothing right of the slant.
        const auto alphaAt = [](QPointF pixel) {
            // Gives the alpha expected at a pixel's centre. t is the centre's projection on the
            // diagonal, 0 at (0, 0) and 1 at (60, 30). For the pixel (30, 15) it is (30.5 x 60 +
            // 15.5 x 30) / 4500 = 0.51, so alpha is about 177. The ends 240 and 117 are 94 % and
            // 46 % of 255.
            const QPointF centre = pixel + QPointF(0.5, 0.5);
            const double t = (centre.x() * 60 + centre.y() * 30) / (60 * 60 + 30 * 30);
            return 240 + t * (117 - 240);
        };
        for (const QPoint pixel : {QPoint(1, 1), QPoint(30, 15), QPoint(45, 26)})
            QVERIFY2(std::abs(image.pixelColor(pixel).alpha() - alphaAt(pixel)) <= 3,
                     qPrintable(QString::number(image.pixelColor(pixel).alpha())));
        // In row 27 the slant lies near x = 50.8, so column 57 is outside; in row 2 it lies near
        // 59.2, so the same column is inside.
        QCOMPARE(image.pixelColor(57, 27).alpha(), 0);
        QVERIFY(image.pixelColor(57, 2).alpha() > 0);
    }

    // The number is text over the plate: only a new colour paints the plate again.
    void plateRepaintsOnColourOnly()
    {
        QQuickWindow window;
        window.resize(60, 40);
        // Lives on the stack and is declared after the window, so it is gone before the window
        // deletes the items it still has.
        CountingPlate plate(window.contentItem());
        plate.setSize(QSizeF(44, 36));
        plate.setColor(argb(projection::limeColour));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settledPicture(window);
        // The base for the differences below, taken only after the window's first frames have
        // settled.
        const int paints = plate.paints;
        QVERIFY(paints >= 1);

        QSignalSpy colours(&plate, &PlatePainter::colorChanged);
        // The same lime, given as text: an equal colour must neither repaint the plate nor send a
        // signal.
        plate.setColor(QColor(QStringLiteral("#cffc45")));
        settledPicture(window);
        QCOMPARE(plate.paints, paints);
        QCOMPARE(colours.size(), 0);
        plate.setColor(argb(projection::redColour));
        settledPicture(window);
        QCOMPARE(plate.paints, paints + 1);
        QCOMPARE(colours.size(), 1);
    }

    // The component keeps its plate when the row's position moves, and hands a new
    // channel colour on.
    void plateComponent()
    {
        QQmlEngine engine;
        const std::unique_ptr<QObject> object =
            create(engine, "import Korvelin.HostScreen\nPositionPlate { position: 2; color: \"#FF9F0A\" }");
        auto* root = qobject_cast<QQuickItem*>(object.get());
        QVERIFY(root);
        // The painter is a child inside the QML component, so the test reads it directly to see
        // what the component hands on.
        auto* plate = root->findChild<PlatePainter*>();
        QVERIFY(plate);
        QCOMPARE(plate->color().rgba(), 0xFFFF9F0A);
        QSignalSpy colours(plate, &PlatePainter::colorChanged);
        QVERIFY(root->setProperty("position", 5));
        // A new position must leave the plate's colour alone, since a colour change is what paints
        // the plate again.
        QCOMPARE(colours.size(), 0);
        QVERIFY(root->setProperty("color", QColor(0xBF, 0x5A, 0xF2)));
        QCOMPARE(colours.size(), 1);
        QCOMPARE(plate->color().rgba(), 0xFFBF5AF2);
    }

    void circuitCourse()
    {
        const QSizeF size(1000, 500);
        const QPainterPath path = projection::circuitPath(size);
        // move, line, cubic, two quadratics (each kept as a cubic), cubic.
        QCOMPARE(path.elementCount(), 14);
        // The course scales with the box: (-80, 480) is -0.08 of the width and 0.96 of the height.
        // It begins left of the box and ends right of it, at 1.05 of the width.
        QCOMPARE(QPointF(path.elementAt(0)), QPointF(-80, 480));
        QCOMPARE(QPointF(path.elementAt(1)), QPointF(330, 480));
        QCOMPARE(QPointF(path.elementAt(2)), QPointF(410, 480));
        QCOMPARE(QPointF(path.elementAt(3)), QPointF(430, 360));
        // Each curve takes three elements, two control points and its end, so elements 4, 7, 10
        // and 13 are where the four curves end.
        QCOMPARE(QPointF(path.elementAt(4)), QPointF(490, 350));
        QCOMPARE(QPointF(path.elementAt(7)), QPointF(640, 400));
        QCOMPARE(QPointF(path.elementAt(10)), QPointF(790, 340));
        QCOMPARE(QPointF(path.elementAt(11)), QPointF(860, 220));
        QCOMPARE(QPointF(path.elementAt(12)), QPointF(930, 130));
        QCOMPARE(QPointF(path.elementAt(13)), QPointF(1050, 90));
        // A quadratic through (550, 340) from (490, 350) to (640, 400): its cubic's first
        // control point lies two thirds of the way to the quadratic's.
        QVERIFY(QLineF(path.elementAt(5), QPointF(530, 343.333333)).length() < 1e-4);

        // The start: 4 x 4 squares of 5 from (270, 470), white where row + column is even.
        const QList<QRectF> squares = projection::circuitStartSquares(size);
        // Half of the 16 squares are white, listed row by row: columns 0 and 2 in the first row, 1
        // and 3 in the second. The last one is row 3, column 3, at 270 + 15 and 470 + 15.
        QCOMPARE(squares.size(), 8);
        QCOMPARE(squares.first(), QRectF(270, 470, 5, 5));
        QCOMPARE(squares[1], QRectF(280, 470, 5, 5));
        QCOMPARE(squares[2], QRectF(275, 475, 5, 5));
        QCOMPARE(squares.last(), QRectF(285, 485, 5, 5));
    }

    // Four strokes of the course (the last one dashed, 8 on and 8 off), then the start.
    void circuitStrokes()
    {
        const QSizeF size(600, 300);
        RecordingDevice device;
        {
            QPainter painter(&device);
            projection::CircuitPainter().paint(painter, size);
        }
        const QList<Drawn>& drawn = device.engine.drawn;
        // Three solid strokes and eight squares are expected, so a larger number means that there
        // is at least one dash.
        QVERIFY(drawn.size() > 3 + 8);
        struct Stroke {
            double width;
            QRgb colour;
        };
        // The widest comes first and each lies over the one before: the opaque 47 leaves 1.5 of
        // the 50 showing on either side, and the 50 leaves 4 of the 58.
        const QList<Stroke> course {{58, 0xB30F141A}, {50, 0x2B4DE6FF}, {47, 0xFF131A21}};
        for (qsizetype i = 0; i < course.size(); ++i) {
            const QPen& pen = drawn[i].pen;
            QCOMPARE(pen.widthF(), course[i].width);
            QCOMPARE(pen.color().rgba(), course[i].colour);
            QCOMPARE(pen.capStyle(), Qt::RoundCap);
            QCOMPARE(pen.joinStyle(), Qt::RoundJoin);
            QCOMPARE(drawn[i].path, projection::circuitPath(size));
        }
        // Each dash is recorded as a drawing of its own, so whatever lies between the first three
        // and the last eight belongs to the dashed stroke.
        const QList<Drawn> dashes = drawn.mid(3, drawn.size() - 3 - 8);
        QVERIFY(dashes.size() > 10);
        for (const Drawn& dash : dashes) {
            QCOMPARE(dash.pen.widthF(), 1.0);
            QCOMPARE(dash.pen.color().rgba(), 0x29FFFFFFU);
        }
        // Each dash is 8 long, save the last one, which stops where the course ends.
        const QPainterPath& first = dashes.first().path;
        QVERIFY(std::abs(first.length() - 8) < 0.05);
        // -0.08 x 600 = -48: the first dash begins where the course does, left of the box.
        QCOMPARE(first.elementAt(0).x, -48.0);

        const QList<QRectF> squares = projection::circuitStartSquares(size);
        const QList<Drawn> start = drawn.mid(drawn.size() - 8);
        for (qsizetype k = 0; k < squares.size(); ++k) {
            // Compared by index, so the painter must draw the squares in the order in which
            // circuitStartSquares lists them.
            QCOMPARE(start[k].path.boundingRect(), squares[k]);
            QCOMPARE(start[k].brush.color().rgba(), 0x3BFFFFFFU);
        }
    }

    void circuitInAnEmptyBox()
    {
        RecordingDevice device;
        {
            QPainter painter(&device);
            // A width of 0 and a negative height must both draw nothing; one recorder serves both
            // calls, so a drawing from either fails the test.
            projection::CircuitPainter().paint(painter, QSizeF(0, 300));
            projection::CircuitPainter().paint(painter, QSizeF(300, -1));
        }
        QVERIFY(device.engine.drawn.isEmpty());
    }

    // The backdrop lies over what it is behind without taking its clicks, and draws anew
    // at a new size.
    void backdropPassesPointerOnAndFollowsSize()
    {
        QQuickWindow window;
        window.setColor(Qt::black);
        // Larger than the item's first size, so that the item can grow to 800 x 400 later without
        // a resize of the window.
        window.resize(800, 400);
        QQmlEngine engine;
        const std::unique_ptr<QObject> object =
            create(engine,
                   "import QtQuick\nimport Korvelin.HostScreen\n"
                   "Item { property int clicks: 0\n"
                   "  MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }\n"
                   "  CircuitBackdrop { anchors.fill: parent } }");
        auto* root = qobject_cast<QQuickItem*>(object.get());
        QVERIFY(root);
        // Sets the visual parent only; the unique_ptr still owns the item and, declared after
        // window and engine, deletes it before they go.
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(400, 200));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The backdrop is declared after the MouseArea and so lies on top of it; the click is
        // counted only if it passes through.
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(200, 150));
        QCOMPARE(root->property("clicks").toInt(), 1);

        // The first white start square lies at (0.27 w, 0.96 h - 10), its unlit neighbour 5 right.
        const auto lit = [&](QSize box) {
            const QImage picture = settledPicture(window);
            // At 400 x 200 the white square spans 108 to 113 across and 182 to 187 down, so the
            // probe at (110, 184) is 2 inside it and (115, 184) falls into its neighbour. The
            // margin of 20 keeps slight differences in the course behind them from passing as a
            // lit square.
            const QPoint square(qRound(0.27 * box.width()) + 2, qRound(0.96 * box.height()) - 8);
            return picture.pixelColor(square).lightness() > picture.pixelColor(square + QPoint(5, 0)).lightness() + 20;
        };
        QVERIFY(lit(QSize(400, 200)));
        root->setSize(QSizeF(800, 400));
        // A first picture merely stretched to the new size would have the square at 364 to 374
        // down, above the probe at 376, so this passes only if the backdrop was drawn anew.
        QVERIFY(lit(QSize(800, 400)));
    }

    void pictures_data()
    {
        // Tells the page which of the visuals to show; the fuel bar is also pictured in the white
        // profile, where its fill and track have other colours.
        QTest::addColumn<QString>("part");
        QTest::addColumn<int>("profile");
        QTest::newRow("lights") << "lights" << int(AppearanceProfile::korvelin);
        QTest::newRow("fuel") << "fuel" << int(AppearanceProfile::korvelin);
        QTest::newRow("fuel-white") << "fuel" << int(AppearanceProfile::white);
        QTest::newRow("plates") << "plates" << int(AppearanceProfile::korvelin);
        QTest::newRow("backdrop") << "backdrop" << int(AppearanceProfile::korvelin);
    }
    void pictures()
    {
        QFETCH(QString, part);
        QFETCH(int, profile);
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Must come before setSource, which creates the page with these values.
        view.setInitialProperties({{QStringLiteral("part"), part}, {QStringLiteral("profile"), profile}});
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(
            QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/ProjectionVisuals.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        // A window is not rendered before it is exposed, so the picture has to wait for that.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The row's tag and not its part names the file, as in projection-fuel-white.png, so the
        // two fuel rows do not overwrite each other.
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("projection-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(ProjectionVisualsTest)
#include "tst_projection_visuals.moc"
