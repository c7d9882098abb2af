/*
 * Checks the plain decision functions behind the shared controls: values go in, and a yes or no, a
 * text or a colour comes out, without a window. Most work is done by pairs of slots, where the one
 * ending in _data fills named columns and its partner runs once per row, so a column's name and
 * type must agree in both. QTEST compares a result with the column named in its second argument.
 * The slots share no state and can run in any order. Colours are compared as packed ARGB numbers,
 * so a wrong alpha fails as surely as a wrong hue.
 */
#include "ui/components/control_rules.h"

#include "core/models/models.h"

#include <QtTest>

#include <limits>

using namespace korvelin;
using P = AppearanceProfile;

class ControlRulesTest : public QObject {
    Q_OBJECT
private slots:
    // The up and down columns say whether a further step is allowed in that direction. The rows
    // sit on or beyond the limits, where a comparison that is off by one or wraps around would
    // show.
    void stepper_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("down");
        // 175 + 15 = 190 passes 180, so up is off although the value is still below the maximum; a
        // partial step to the limit is not offered. 175 - 15 = 160 leaves down on.
        QTest::newRow("step would pass the maximum")
            << qint64(175) << qint64(15) << qint64(-180) << qint64(180) << false << true;
        QTest::newRow("at the maximum") << qint64(180) << qint64(15) << qint64(-180) << qint64(180) << false << true;
        // 300 lies above 1 to 250. Up is off, but down stays on even though 299 is still too
        // large, because decreasing is judged by the minimum alone. That lets the user step back
        // into the range.
        QTest::newRow("above the range, never clamped")
            << qint64(300) << qint64(1) << qint64(1) << qint64(250) << false << true;
        QTest::newRow("at the minimum") << qint64(1) << qint64(1) << qint64(1) << qint64(250) << true << false;
        // The largest qint64 plus 1 is signed overflow, which C++ leaves undefined. A sum that
        // wrapped to a negative number would look smaller than the maximum and wrongly allow the
        // step.
        const qint64 big = std::numeric_limits<qint64>::max();
        QTest::newRow("overflow") << big << qint64(1) << -big << big << false << true;
        // The smallest qint64 is one below -big, so the value starts under the minimum.
        // Subtracting 1 would overflow, hence down must be refused, while up is allowed because it
        // lands exactly on -big.
        QTest::newRow("underflow") << std::numeric_limits<qint64>::min() << qint64(1) << -big << big << true << false;
    }
    void stepper()
    {
        QFETCH(qint64, value);
        QFETCH(qint64, step);
        QFETCH(qint64, minimum);
        QFETCH(qint64, maximum);
        QTEST(stepperCanIncrease(value, step, maximum), "up");
        QTEST(stepperCanDecrease(value, step, minimum), "down");
    }

    void selection()
    {
        // An invalid QVariant and one holding nullptr both count as absent, so either form can
        // mean that nothing is chosen.
        QVERIFY(sameValue(QVariant(), QVariant::fromValue(nullptr)));
        // Zero is a real value and must not be taken for an absent one.
        QVERIFY(!sameValue(QVariant(), QVariant(0)));
        // Numbers compare by value across int and double. JavaScript numbers can reach C++ as
        // either type, so a strict type check would lose the selection.
        QVERIFY(sameValue(QVariant(3), QVariant(3.0)));
        QVERIFY(!sameValue(QVariant(QStringLiteral("a")), QVariant(QStringLiteral("b"))));
        const QVariantList values {QVariant(false), QVariant(true), QVariant(true), QVariant()};
        QCOMPARE(currentOption(values, QVariant(true)), 1); // the first of equal values
        QCOMPARE(currentOption(values, QVariant()), 3);     // absent matches absent
        // -1 means that no option matches, also for an empty list, so a caller must test for it
        // before using the result as an index.
        QCOMPARE(currentOption(values, QVariant(QStringLiteral("x"))), -1);
        QCOMPARE(currentOption({}, QVariant(true)), -1);
    }

    // A given title is shown as it is. Without one the first argument decides: 2 gives the prompt
    // to choose, 0 the text saying that there is nothing to choose from.
    void pickerText()
    {
        QCOMPARE(pickerShownText(2, QStringLiteral("Statistik")), QStringLiteral("Statistik"));
        QCOMPARE(pickerShownText(2, std::nullopt), QStringLiteral("Auswählen"));
        QCOMPARE(pickerShownText(0, std::nullopt), QStringLiteral("Keine Auswahl verfügbar"));
    }

    void carSubtitles_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("article");
        QTest::addColumn<QString>("sharedBy");
        QTest::addColumn<QString>("subtitle");
        // The empty article is dropped together with its separator; otherwise two dots would stand
        // between the scale and the owner.
        QTest::newRow("scale and owner") << "1:32"
                                         << ""
                                         << "U"
                                         << "1:32 · Von U";
        QTest::newRow("blank scale") << "   "
                                     << "30371" << QString() << "30371";
        // The leading space survives into the result. Trimming only decides whether a part is
        // blank, as for the three spaces above, and does not change a part that is kept.
        QTest::newRow("untrimmed part") << " 1:24"
                                        << "30371" << QString() << " 1:24 · 30371";
        QTest::newRow("nothing") << ""
                                 << "" << QString() << "";
    }
    void carSubtitles()
    {
        QFETCH(QString, scale);
        QFETCH(QString, article);
        QFETCH(QString, sharedBy);
        // Null and empty differ here: QString() in a row becomes "no owner", while an empty but
        // non-null text would be passed on as an owner.
        const std::optional<QString> owner = sharedBy.isNull() ? std::nullopt : std::optional(sharedBy);
        QTEST(carSubtitle(Car(QStringLiteral("Porsche"), article, scale), owner), "subtitle");
    }

    void confirmation()
    {
        // The list passed in has no cancel entry, so one titled "Abbrechen" is appended, which
        // makes two. It only closes the dialog and therefore carries no action.
        const QList<DialogAction> remove = confirmationActions({{QStringLiteral("Entfernen"), true, true, false, 0}});
        QCOMPARE(remove.size(), 2);
        QCOMPARE(remove.last().title, QStringLiteral("Abbrechen"));
        QVERIFY(remove.last().cancel);
        QVERIFY(!remove.last().hasAction);
        const QList<AlertButton> buttons = alertButtons(remove);
        QCOMPARE(buttons.first().action.title, QStringLiteral("Entfernen"));
        // A destructive button is marked as such but never made prominent here, and a gap sets it
        // apart from the cancel button. The last button has no gap because nothing follows it.
        QVERIFY(!buttons.first().prominent);
        QVERIFY(buttons.first().destructive);
        QVERIFY(buttons.first().gapAfter);
        QVERIFY(!buttons.last().prominent);
        QVERIFY(!buttons.last().gapAfter);

        // The caller brings its own cancel entry, "Zurück", so none is added and the size stays 2.
        // Although given first, it ends up last, and the ordinary action becomes the prominent
        // one.
        const QList<DialogAction> own =
            confirmationActions({{QStringLiteral("Zurück"), false, false, true, 0},
                                 {QStringLiteral("Link erstellen"), true, false, false, 1}});
        QCOMPARE(own.size(), 2);
        const QList<AlertButton> ordered = alertButtons(own);
        QCOMPARE(ordered.first().action.title, QStringLiteral("Link erstellen"));
        QVERIFY(ordered.first().prominent);
        QCOMPARE(ordered.last().action.title, QStringLiteral("Zurück"));
    }

    // base is the old caret position, with -1 for none. caret is the position expected after a
    // replacement and stays 0 where nothing is replaced.
    void textFieldRule_data()
    {
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<int>("base");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<int>("caret");
        QTest::newRow("same text") << "abc" << 2 << false << false << "abc" << false << 0;
        // Differs from the next row mainly in the keyboard flag: while the user is typing, an
        // incoming "13" must not overwrite "12".
        QTest::newRow("focused with keyboard keeps the buffer") << "12" << 2 << true << true << "13" << false << 0;
        QTest::newRow("focused without keyboard takes it") << "12" << 1 << true << false << "125" << true << 1;
        // The old caret 5 lies beyond the new text "12" and is cut back to its length, 2.
        QTest::newRow("shortened") << "12345" << 5 << false << false << "12" << true << 2;
        QTest::newRow("no selection") << "abc" << -1 << false << true << "xyz" << true << 0;
    }
    void textFieldRule()
    {
        QFETCH(QString, buffer);
        QFETCH(int, base);
        QFETCH(bool, focused);
        QFETCH(bool, keyboard);
        QFETCH(QString, text);
        const TextFieldState state {buffer, base < 0 ? std::nullopt : std::optional(base), focused, false};
        const TextFieldUpdate update = textFieldUpdate(state, text, false, keyboard);
        QVERIFY(!update.hideAgain);
        QTEST(update.replace, "replace");
        QTEST(update.caret, "caret");
    }

    void secureFlipHidesAgain()
    {
        const TextFieldState state {QStringLiteral("pw"), 2, true, true};
        // hideAgain is asked for when the state's last member is true and the third argument
        // false; when both are true it is not. The text is equal in both calls, so it cannot be
        // the cause.
        QVERIFY(textFieldUpdate(state, QStringLiteral("pw"), false, false).hideAgain);
        QVERIFY(!textFieldUpdate(state, QStringLiteral("pw"), true, false).hideAgain);
    }

    void dividers()
    {
        // The white profile swaps this faint white line for a solid grey-blue, as it does for a
        // missing colour, since white on white would vanish. Another explicit colour passes
        // through, and ocean keeps the line as given.
        const QColor hairline = colorAt(Qt::white, 13);
        QCOMPARE(dividerColor(P::white, std::nullopt).rgba(), 0xFF71849Du);
        QCOMPARE(dividerColor(P::white, hairline).rgba(), 0xFF71849Du);
        QCOMPARE(dividerColor(P::white, QColor(Qt::red)).rgba(), QColor(Qt::red).rgba());
        QCOMPARE(dividerColor(P::ocean, hairline).rgba(), hairline.rgba());
        QCOMPARE(dividerColor(P::ocean, std::nullopt).rgba(), colorAt(argb(0xFF545458), 60).rgba());
    }

    void flowSegments()
    {
        // The two numbers are compared: equal gives the full accent, a smaller first number the
        // accent at 55, a larger one the faint white.
        QCOMPARE(flowSegmentColor(P::korvelin, 1, 1).rgba(), 0xFFCFFC45u);
        QCOMPARE(flowSegmentColor(P::korvelin, 2, 1).rgba(), colorAt(Qt::white, 13).rgba());
        QCOMPARE(flowSegmentColor(P::korvelin, 1, 3).rgba(), colorAt(argb(0xFFCFFC45), 55).rgba());
        QCOMPARE(flowSegmentColor(P::white, 3, 3).rgba(), 0xFF23588Du);
        QCOMPARE(flowSegmentColor(P::white, 3, 4).rgba(), colorAt(argb(0xFF23588D), 55).rgba());
    }

    void raceButtons()
    {
        // The four combinations of the two flags all occur below. With both set the button is
        // filled and has no border; with neither, fill and text follow the profile.
        const RaceButtonLook both = raceButtonLook(P::graphite, true, true);
        QCOMPARE(both.foreground.rgba(), 0xFF17191Du);
        QCOMPARE(both.fill.rgba(), 0xFFFFBA69u);
        QVERIFY(!both.border);
        QCOMPARE(raceButtonLook(P::white, true, false).foreground.rgba(), 0xFF0F141Au);
        QCOMPARE(raceButtonLook(P::korvelin, false, true).foreground.rgba(), 0xFFFF4D52u);
        QCOMPARE(raceButtonLook(P::white, false, false).foreground.rgba(), 0xFF000000u);
        QCOMPARE(raceButtonLook(P::white, false, false).fill.rgba(), 0xFFF7FAFEu);
        QCOMPARE(raceButtonLook(P::ocean, false, false).fill.rgba(), 0xFF1D2630u);
        QVERIFY(raceButtonLook(P::ocean, false, false).border);
    }

    void toggles()
    {
        QCOMPARE(toggleLook(P::graphite, true).fill.rgba(), 0xFFCFFC45u); // lime whatever the accent
        QCOMPARE(toggleLook(P::white, true).fill.rgba(), 0xFF23588Du);
        QCOMPARE(toggleLook(P::white, true).check.rgba(), 0xFFFFFFFFu);
        // The fill and border are translucent white with alpha 20 and 64 of 255, so the background
        // shows through. The white profile uses an opaque fill instead.
        QCOMPARE(toggleLook(P::korvelin, false).fill.rgba(), qRgba(255, 255, 255, 20));
        QCOMPARE(toggleLook(P::korvelin, false).border.rgba(), qRgba(255, 255, 255, 64));
        QCOMPARE(toggleLook(P::white, false).fill.rgba(), 0xFFDFE8F4u);
    }

    void sheetBackgrounds()
    {
        // Ocean replaces just this one base colour and leaves 0xFF222222 alone, whereas white puts
        // its own background in place of that colour too.
        QCOMPARE(sheetBackground(P::ocean, argb(0xFF0F141A)).rgba(), 0xFF0C1C29u);
        QCOMPARE(sheetBackground(P::ocean, argb(0xFF222222)).rgba(), 0xFF222222u);
        QCOMPARE(sheetBackground(P::white, argb(0xFF222222)).rgba(), 0xFFE9EFF7u);
    }
};

QTEST_GUILESS_MAIN(ControlRulesTest)
#include "tst_control_rules.moc"
