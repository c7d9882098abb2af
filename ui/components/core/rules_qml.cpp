/*
 * Lets QML call the plain C++ rules. Each method turns the loosely typed QML arguments into what
 * the rule expects, calls the rule of the same name and, where the result is a struct, copies it
 * into a value type whose properties QML can read. No state is kept between calls, so the
 * conversions are the part to watch: missing values, JavaScript wrappers, fractional numbers and
 * profile numbers out of range.
 */
#include "ui/components/core/rules_qml.h"

#include "ui/components/control_rules.h"
#include "ui/components/geometry.h"

#include <QJSValue>

#include <cmath>

namespace korvelin {

namespace {
AppearanceProfile toProfile(int profile)
{
    // Out-of-range numbers go to the nearest end: -1 becomes 0 and anything above white becomes
    // white. This relies on white being the highest profile.
    return static_cast<AppearanceProfile>(std::clamp(profile, 0, static_cast<int>(AppearanceProfile::white)));
}
bool absent(const QVariant& value)
{
    // QML's undefined arrives as an invalid variant and null as a null one; both mean that the
    // argument was not given.
    return !value.isValid() || value.isNull();
}

// Only whole numbers within the 64-bit range are steps; anything else disables.
std::optional<qint64> toInteger(double value)
{
    // The bound stays below 2^63, about 9.22e18, because casting a double beyond the target's
    // range is undefined. So 3.0 passes, while 2.5, NaN and infinity give no value.
    if (!std::isfinite(value) || std::trunc(value) != value || std::abs(value) > 9.0e18)
        return std::nullopt;
    return static_cast<qint64>(value);
}

QVariant unwrap(const QVariant& value)
{
    // A value from JavaScript can arrive wrapped in a QJSValue; the wrapper is taken off so that
    // the rules compare plain values and absent sees an undefined inside it.
    return value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
}
} // namespace

bool ComponentRules::sameValue(const QVariant& a, const QVariant& b) const
{
    return korvelin::sameValue(unwrap(a), unwrap(b));
}

int ComponentRules::currentOption(const QVariantList& options, const QVariant& selected) const
{
    QVariantList values;
    // One entry is added per option, even when it has no value key, so the index found in values
    // is also the index in options.
    for (const QVariant& option : options)
        values.append(unwrap(option.toMap().value(QStringLiteral("value"))));
    return static_cast<int>(korvelin::currentOption(values, unwrap(selected)));
}

QString ComponentRules::pickerShownText(int optionCount, const QVariant& currentTitle) const
{
    return korvelin::pickerShownText(optionCount,
                                     absent(currentTitle) ? std::nullopt : std::optional(currentTitle.toString()));
}

QString ComponentRules::carSubtitle(const QString& scale, const QString& article, const QVariant& sharedBy) const
{
    return korvelin::carSubtitle(scale, article, absent(sharedBy) ? std::nullopt : std::optional(sharedBy.toString()));
}

bool ComponentRules::stepperCanIncrease(double value, double step, double maximum) const
{
    const auto v = toInteger(value);
    const auto s = toInteger(step);
    const auto m = toInteger(maximum);
    // A number that fails to convert gives false before the rule runs: value 3, step 0.5 and
    // maximum 10 can't increase.
    return v && s && m && korvelin::stepperCanIncrease(*v, *s, *m);
}

bool ComponentRules::stepperCanDecrease(double value, double step, double minimum) const
{
    const auto v = toInteger(value);
    const auto s = toInteger(step);
    const auto m = toInteger(minimum);
    return v && s && m && korvelin::stepperCanDecrease(*v, *s, *m);
}

TextFieldUpdateValue ComponentRules::textFieldUpdate(const QString& buffer, int selectionBase, bool focused,
                                                     bool wasSecure, const QString& text, bool secure,
                                                     bool keyboardGiven) const
{
    // A negative base becomes no selection, while 0 stays a real position at the start. The old
    // secure flag belongs to the state; the new one is passed beside it.
    const TextFieldState state {buffer, selectionBase < 0 ? std::nullopt : std::optional(selectionBase), focused,
                                wasSecure};
    const TextFieldUpdate update = korvelin::textFieldUpdate(state, text, secure, keyboardGiven);
    TextFieldUpdateValue value;
    value.hideAgain = update.hideAgain;
    value.replace = update.replace;
    value.caret = update.caret;
    return value;
}

QVariantList ComponentRules::alertButtons(const QVariantList& actions, bool confirm) const
{
    QList<DialogAction> read;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QVariantMap action = actions.at(i).toMap();
        const QVariant callback = action.value(QStringLiteral("onPressed"));
        // Only whether a callback exists is recorded; nothing is called here. The position i goes
        // along as the id, so the caller can find its action again whatever order the buttons come
        // back in.
        read.append({action.value(QStringLiteral("title")).toString(), !absent(unwrap(callback)),
                     action.value(QStringLiteral("destructive")).toBool(),
                     action.value(QStringLiteral("cancel")).toBool(), static_cast<int>(i)});
    }
    if (confirm)
        read = confirmationActions(read);
    QVariantList buttons;
    for (const AlertButton& button : korvelin::alertButtons(read)) {
        AlertButtonValue value;
        value.index = button.action.id;
        value.title = button.action.title;
        value.prominent = button.prominent;
        value.destructive = button.destructive;
        value.gapAfter = button.gapAfter;
        buttons.append(QVariant::fromValue(value));
    }
    return buttons;
}

QRectF ComponentRules::menuRect(const QRectF& anchor, const QSizeF& overlay, double naturalWidth,
                                double contentHeight) const
{
    // The braces fill the rule's input by position, so their order has to follow its members.
    return korvelin::menuRect({anchor, overlay, naturalWidth, contentHeight});
}

double ComponentRules::menuLeadingColumn(bool anyThumbnail, bool anySymbol) const
{
    return korvelin::menuLeadingColumn(anyThumbnail, anySymbol);
}

QSizeF ComponentRules::sheetSize(const QSizeF& window, const QVariantMap& options, double contentHeight) const
{
    SheetSizeInput input {.window = window,
                          .fitContent = options.value(QStringLiteral("fitContent")).toBool(),
                          .contentHeight = contentHeight};
    const auto read = [&options](const char* key, double fallback) {
        const QVariant value = options.value(QLatin1String(key));
        // The fallback is the input's own default, so a missing or null option changes nothing,
        // while an explicit 0 is taken as given.
        return absent(value) ? fallback : value.toDouble();
    };
    input.idealHeight = read("idealHeight", input.idealHeight);
    input.idealWidth = read("idealWidth", input.idealWidth);
    input.minHeight = read("minHeight", input.minHeight);
    input.minWidth = read("minWidth", input.minWidth);
    return korvelin::sheetSize(input);
}

TextFitValue ComponentRules::fitText(double naturalWidth, double available, double minScale) const
{
    const TextFit fit = korvelin::fitText(naturalWidth, available, minScale);
    TextFitValue value;
    value.scale = fit.scale;
    value.elide = fit.elide;
    return value;
}

double ComponentRules::scaleDownToFit(double naturalWidth, double available) const
{
    return korvelin::scaleDownToFit(naturalWidth, available);
}

double ComponentRules::panelPadding(double windowWidth) const
{
    return korvelin::panelPadding(windowWidth);
}

QColor ComponentRules::dividerColor(int profile, const QVariant& color) const
{
    // Without a colour the rule gets an empty optional, not an invalid QColor.
    return korvelin::dividerColor(toProfile(profile),
                                  absent(color) ? std::nullopt : std::optional(color.value<QColor>()));
}

QColor ComponentRules::flowSegmentColor(int profile, int index, int step) const
{
    return korvelin::flowSegmentColor(toProfile(profile), index, step);
}

RaceButtonLookValue ComponentRules::raceButtonLook(int profile, bool prominent, bool destructive) const
{
    const RaceButtonLook look = korvelin::raceButtonLook(toProfile(profile), prominent, destructive);
    RaceButtonLookValue value;
    value.foreground = look.foreground;
    value.fill = look.fill;
    value.border = look.border;
    return value;
}

ToggleLookValue ComponentRules::toggleLook(int profile, bool on) const
{
    const ToggleLook look = korvelin::toggleLook(toProfile(profile), on);
    ToggleLookValue value;
    value.fill = look.fill;
    value.border = look.border;
    value.check = look.check;
    return value;
}

QColor ComponentRules::sheetBackground(int profile, const QColor& background) const
{
    return korvelin::sheetBackground(toProfile(profile), background);
}

} // namespace korvelin
