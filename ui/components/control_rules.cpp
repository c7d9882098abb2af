/*
 * Turns plain values into what the controls show and allow, keeping no state of its own. The car
 * helpers build on each other, from the subtitle to the finished picker option. The list from
 * confirmationActions() can go into alertButtons(), which settles order and emphasis.
 */
#include "ui/components/control_rules.h"

#include "core/models/models.h"

#include <algorithm>

namespace korvelin {

// The whole step has to fit: 95 with step 10 and maximum 100 gives 105, so no increase. A sum past
// the qint64 range counts as too large as well.
bool stepperCanIncrease(qint64 value, qint64 step, qint64 maximum)
{
    qint64 next = 0;
    return !__builtin_add_overflow(value, step, &next) && next <= maximum;
}

bool stepperCanDecrease(qint64 value, qint64 step, qint64 minimum)
{
    qint64 next = 0;
    return !__builtin_sub_overflow(value, step, &next) && next >= minimum;
}

namespace {
bool absent(const QVariant& value)
{
    return !value.isValid() || value.isNull();
}
} // namespace

bool sameValue(const QVariant& a, const QVariant& b)
{
    // Absent values are settled before ==, so an invalid and a null variant match, and an absent
    // one never equals a present one.
    if (absent(a) || absent(b))
        return absent(a) && absent(b);
    return a == b;
}

qsizetype currentOption(const QVariantList& values, const QVariant& selected)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        if (sameValue(values.at(i), selected))
            return i;
    return -1;
}

QString pickerShownText(qsizetype optionCount, const std::optional<QString>& currentTitle)
{
    if (currentTitle)
        return *currentTitle;
    return optionCount > 0 ? QStringLiteral("Auswählen") : QStringLiteral("Keine Auswahl verfügbar");
}

QString carSubtitle(const QString& scale, const QString& article, const std::optional<QString>& sharedBy)
{
    QStringList parts;
    // Blankness is tested on the trimmed text, but the part is added untrimmed. Scale "1:24", a
    // blank article and no sharer give "1:24" without a separator.
    for (const QString& part : {scale, article, sharedBy ? QStringLiteral("Von ") + *sharedBy : QString()})
        if (!part.trimmed().isEmpty())
            parts.append(part);
    return parts.join(QStringLiteral(" · "));
}

QString carSubtitle(const Car& car, const std::optional<QString>& sharedBy)
{
    return carSubtitle(car.scale, car.article, sharedBy);
}

QVariantMap carPickerOption(const QString& id, const QString& designation, const QString& subtitle,
                            const QByteArray& photo)
{
    // QML reads an empty byte array as a detached buffer; none is plainly undefined.
    return {{QStringLiteral("value"), id},
            {QStringLiteral("title"), designation},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("thumbnail"),
             QVariantMap {{QStringLiteral("photo"), photo.isEmpty() ? QVariant() : QVariant(photo)}}}};
}

QVariantMap carPickerOption(const Car& car, const std::optional<QString>& sharedBy)
{
    return carPickerOption(car.id, car.designation, carSubtitle(car, sharedBy), car.photo.value_or(QByteArray()));
}

QVariantMap noCarPickerOption(const QString& title)
{
    return {{QStringLiteral("value"), QString()},
            {QStringLiteral("title"), title},
            {QStringLiteral("symbol"), QStringLiteral("car.side")}};
}

QList<DialogAction> confirmationActions(QList<DialogAction> actions)
{
    const bool hasCancel = std::any_of(actions.begin(), actions.end(), [](const DialogAction& a) { return a.cancel; });
    // One cancel action among those given is enough, whatever its title. The appended one has
    // hasAction false and id -1.
    if (!hasCancel)
        actions.append({QStringLiteral("Abbrechen"), false, false, true, -1});
    return actions;
}

QList<AlertButton> alertButtons(const QList<DialogAction>& actions)
{
    // Two passes keep the given order within each group: cancel, delete, save becomes delete,
    // save, cancel. A cancel button is neither prominent nor destructive, even if its action is
    // marked destructive.
    QList<AlertButton> buttons;
    for (const DialogAction& action : actions)
        if (!action.cancel)
            buttons.append({action, !action.destructive, action.destructive, true});
    for (const DialogAction& action : actions)
        if (action.cancel)
            buttons.append({action, false, false, false});
    return buttons;
}

TextFieldUpdate textFieldUpdate(const TextFieldState& state, const QString& text, bool secure, bool keyboardGiven)
{
    TextFieldUpdate update;
    update.hideAgain = secure != state.secure;
    if (text == state.buffer)
        return update;
    // With focus and the keyboard given, the outside text does not replace the buffer; hideAgain
    // is already set and still goes back.
    if (state.focused && keyboardGiven)
        return update;
    update.replace = true;
    // The old selection base is kept if it fits: 7 in a text of length 4 becomes 4, and none
    // becomes 0.
    update.caret = std::clamp(state.selectionBase.value_or(0), 0, static_cast<int>(text.size()));
    return update;
}

QColor dividerColor(AppearanceProfile profile, const std::optional<QColor>& color)
{
    if (profile == AppearanceProfile::white) {
        // The white profile swaps only the standard hairline, given or implied; another explicit
        // colour stays.
        if (!color || sameColor(*color, palette::hairline()))
            return argb(palette::lightBorder);
        return *color;
    }
    return color.value_or(colorAt(argb(0xFF545458), 60));
}

QColor flowSegmentColor(AppearanceProfile profile, int index, int step)
{
    if (index > step)
        return borderColor(profile);
    if (index == step)
        return panelAccent(profile);
    // With step 3, segments 1 and 2 get this variant of the accent, 3 the plain accent and 4 the
    // border colour.
    return colorAt(panelAccent(profile), 55);
}

RaceButtonLook raceButtonLook(AppearanceProfile profile, bool prominent, bool destructive)
{
    const bool light = profile == AppearanceProfile::white;
    RaceButtonLook look;
    // Prominent is tested first, so a button that is both takes no red text.
    if (prominent)
        look.foreground = light ? argb(palette::canvas) : profileCanvas(profile);
    else if (destructive)
        look.foreground = argb(palette::red);
    else
        look.foreground = light ? QColor(Qt::black) : QColor(Qt::white);
    look.fill = prominent ? profileAccent(profile) : surface(profile, argb(palette::button));
    look.border = !prominent;
    return look;
}

ToggleLook toggleLook(AppearanceProfile profile, bool on)
{
    const bool light = profile == AppearanceProfile::white;
    if (on)
        return {argb(light ? 0xFF23588D : palette::lime), Qt::transparent,
                light ? QColor(Qt::white) : argb(palette::canvas)};
    return {light ? surface(profile, argb(palette::field)) : QColor(255, 255, 255, 20),
            light ? argb(palette::lightBorder) : QColor(255, 255, 255, 64), Qt::transparent};
}

QColor sheetBackground(AppearanceProfile profile, const QColor& background)
{
    // rgba() includes alpha, so outside the white profile a canvas colour with another alpha is
    // kept.
    if (profile == AppearanceProfile::white || background.rgba() == palette::canvas)
        return profileCanvas(profile);
    return background;
}

} // namespace korvelin
