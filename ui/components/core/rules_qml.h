#pragma once
// The component rules, callable from QML.

#include <QColor>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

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

    // {buffer, selectionBase (or -1), focused, secure}, new text and secure, keyboard given
    // → {hideAgain, replace, caret}.
    Q_INVOKABLE QVariantMap textFieldUpdate(const QVariantMap& state, const QString& text, bool secure,
                                            bool keyboardGiven) const;

    // Alert actions ({title, onPressed, destructive, cancel}) → buttons in order
    // ({index, title, prominent, destructive, gapAfter}); `confirm` appends "Abbrechen".
    Q_INVOKABLE QVariantList alertButtons(const QVariantList& actions, bool confirm) const;

    Q_INVOKABLE QRectF menuRect(const QRectF& anchor, const QSizeF& overlay, double naturalWidth,
                                double contentHeight) const;
    Q_INVOKABLE double menuLeadingColumn(bool anyThumbnail, bool anySymbol) const;
    Q_INVOKABLE QSizeF sheetSize(const QSizeF& window, const QVariantMap& options, double contentHeight) const;

    // {scale, elide} for one line of `naturalWidth` in `available` (< 0: unbounded).
    Q_INVOKABLE QVariantMap fitText(double naturalWidth, double available, double minScale) const;
    Q_INVOKABLE double scaleDownToFit(double naturalWidth, double available) const;
    Q_INVOKABLE double panelPadding(double windowWidth) const;

    Q_INVOKABLE QColor dividerColor(int profile, const QVariant& color) const;
    Q_INVOKABLE QColor flowSegmentColor(int profile, int index, int step) const;
    // {foreground, fill, border}
    Q_INVOKABLE QVariantMap raceButtonLook(int profile, bool prominent, bool destructive) const;
    // {fill, border, check}
    Q_INVOKABLE QVariantMap toggleLook(int profile, bool on) const;
    Q_INVOKABLE QColor sheetBackground(int profile, const QColor& background) const;
};

} // namespace korvelin
