#pragma once
// The component rules, callable from QML.

#include <QColor>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

// What the text field does with a new text from its owner.
class TextFieldUpdateValue {
    Q_GADGET
    QML_VALUE_TYPE(textFieldUpdate)
    Q_PROPERTY(bool hideAgain MEMBER hideAgain CONSTANT)
    Q_PROPERTY(bool replace MEMBER replace CONSTANT)
    Q_PROPERTY(int caret MEMBER caret CONSTANT)
public:
    bool hideAgain = false;
    bool replace = false;
    int caret = 0;
};

// How one line of text fits its width.
class TextFitValue {
    Q_GADGET
    QML_VALUE_TYPE(textFit)
    Q_PROPERTY(double scale MEMBER scale CONSTANT)
    Q_PROPERTY(bool elide MEMBER elide CONSTANT)
public:
    double scale = 1;
    bool elide = false;
};

// One button of an alert, in the order shown; `index` is the caller's action.
class AlertButtonValue {
    Q_GADGET
    QML_VALUE_TYPE(alertButton)
    Q_PROPERTY(int index MEMBER index CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(bool prominent MEMBER prominent CONSTANT)
    Q_PROPERTY(bool destructive MEMBER destructive CONSTANT)
    Q_PROPERTY(bool gapAfter MEMBER gapAfter CONSTANT)
public:
    int index = -1;
    QString title;
    bool prominent = false;
    bool destructive = false;
    bool gapAfter = false;
};

class RaceButtonLookValue {
    Q_GADGET
    QML_VALUE_TYPE(raceButtonLook)
    Q_PROPERTY(QColor foreground MEMBER foreground CONSTANT)
    Q_PROPERTY(QColor fill MEMBER fill CONSTANT)
    Q_PROPERTY(bool border MEMBER border CONSTANT)
public:
    QColor foreground;
    QColor fill;
    bool border = false;
};

class ToggleLookValue {
    Q_GADGET
    QML_VALUE_TYPE(toggleLook)
    Q_PROPERTY(QColor fill MEMBER fill CONSTANT)
    Q_PROPERTY(QColor border MEMBER border CONSTANT)
    Q_PROPERTY(QColor check MEMBER check CONSTANT)
public:
    QColor fill;
    QColor border;
    QColor check;
};

class ComponentRules : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Rules)
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE bool sameValue(const QVariant& a, const QVariant& b) const;
    // Index of the first option (a list of {value}) whose value equals `selected`, or -1.
    Q_INVOKABLE int currentOption(const QVariantList& options, const QVariant& selected) const;
    Q_INVOKABLE QString pickerShownText(int optionCount, const QVariant& currentTitle) const;
    Q_INVOKABLE QString carSubtitle(const QString& scale, const QString& article, const QVariant& sharedBy) const;

    Q_INVOKABLE bool stepperCanIncrease(double value, double step, double maximum) const;
    Q_INVOKABLE bool stepperCanDecrease(double value, double step, double minimum) const;

    // The field's state (selectionBase -1: never a selection; secure as it was), then
    // the owner's new text and secure flag, and whether a keyboard kind is given.
    Q_INVOKABLE korvelin::TextFieldUpdateValue textFieldUpdate(const QString& buffer, int selectionBase, bool focused,
                                                               bool wasSecure, const QString& text, bool secure,
                                                               bool keyboardGiven) const;

    // Alert actions ({title, onPressed, destructive, cancel}) → the buttons in order,
    // each an alertButton; `confirm` appends "Abbrechen".
    Q_INVOKABLE QVariantList alertButtons(const QVariantList& actions, bool confirm) const;

    Q_INVOKABLE QRectF menuRect(const QRectF& anchor, const QSizeF& overlay, double naturalWidth,
                                double contentHeight) const;
    Q_INVOKABLE double menuLeadingColumn(bool anyThumbnail, bool anySymbol) const;
    Q_INVOKABLE QSizeF sheetSize(const QSizeF& window, const QVariantMap& options, double contentHeight) const;

    // One line of `naturalWidth` in `available` (< 0: unbounded).
    Q_INVOKABLE korvelin::TextFitValue fitText(double naturalWidth, double available, double minScale) const;
    Q_INVOKABLE double scaleDownToFit(double naturalWidth, double available) const;
    Q_INVOKABLE double panelPadding(double windowWidth) const;

    Q_INVOKABLE QColor dividerColor(int profile, const QVariant& color) const;
    Q_INVOKABLE QColor flowSegmentColor(int profile, int index, int step) const;
    Q_INVOKABLE korvelin::RaceButtonLookValue raceButtonLook(int profile, bool prominent, bool destructive) const;
    Q_INVOKABLE korvelin::ToggleLookValue toggleLook(int profile, bool on) const;
    Q_INVOKABLE QColor sheetBackground(int profile, const QColor& background) const;
};

} // namespace korvelin
