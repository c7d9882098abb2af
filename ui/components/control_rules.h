#pragma once
// The choices the controls make: enabled halves of the stepper, which options
// are selected, what a picker shows, the alert's button order, the text
// field's update rule and the profile-dependent colours of the controls.

#include "ui/theme/appearance.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace korvelin {

class Car;

// --- stepper ---
bool stepperCanIncrease(qint64 value, qint64 step, qint64 maximum);
bool stepperCanDecrease(qint64 value, qint64 step, qint64 minimum);

// --- selection ---
// Value equality where null and undefined are the same absent value.
bool sameValue(const QVariant& a, const QVariant& b);
// The first option whose value equals `selected`, or -1.
qsizetype currentOption(const QVariantList& values, const QVariant& selected);
QString pickerShownText(qsizetype optionCount, const std::optional<QString>& currentTitle);
// Scale, article and "Von <sharedBy>", the non-blank ones joined by " · ".
QString carSubtitle(const QString& scale, const QString& article, const std::optional<QString>& sharedBy);
QString carSubtitle(const Car& car, const std::optional<QString>& sharedBy);
// A picker's option for a car: its id as the value, the designation, the subtitle and
// the photo's thumbnail (none without bytes). The "no car" option has an empty value.
QVariantMap carPickerOption(const QString& id, const QString& designation, const QString& subtitle,
                            const QByteArray& photo);
QVariantMap carPickerOption(const Car& car, const std::optional<QString>& sharedBy);
QVariantMap noCarPickerOption(const QString& title);

// --- alerts ---
struct DialogAction {
    QString title;
    bool hasAction = false;
    bool destructive = false;
    bool cancel = false;
    int id = -1; // the caller's handle for the callback
};
struct AlertButton {
    DialogAction action;
    bool prominent = false;
    bool destructive = false;
    bool gapAfter = false; // 8 px
};
// The confirmation's actions: a cancel "Abbrechen" is appended unless one is given.
QList<DialogAction> confirmationActions(QList<DialogAction> actions);
// Non-cancel actions first (prominent unless destructive), then the cancel ones.
QList<AlertButton> alertButtons(const QList<DialogAction>& actions);

// --- text field ---
struct TextFieldState {
    QString buffer;
    std::optional<int> selectionBase; // none when the buffer never had a selection
    bool focused = false;
    bool secure = false;
};
struct TextFieldUpdate {
    bool hideAgain = false;
    bool replace = false;
    int caret = 0;
};
TextFieldUpdate textFieldUpdate(const TextFieldState& state, const QString& text, bool secure, bool keyboardGiven);

// --- profile-dependent colours ---
QColor dividerColor(AppearanceProfile profile, const std::optional<QColor>& color);
QColor flowSegmentColor(AppearanceProfile profile, int index, int step); // index and step 1-based
struct RaceButtonLook {
    QColor foreground;
    QColor fill; // base of the vertical gradient
    bool border = false;
};
RaceButtonLook raceButtonLook(AppearanceProfile profile, bool prominent, bool destructive);
struct ToggleLook {
    QColor fill;
    QColor border; // transparent when none
    QColor check;
};
ToggleLook toggleLook(AppearanceProfile profile, bool on);
QColor sheetBackground(AppearanceProfile profile, const QColor& background);

} // namespace korvelin
