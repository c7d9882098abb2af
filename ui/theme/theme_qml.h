#pragma once
// The theme, text styles, formatters and motion setting as QML singletons.

#include "ui/theme/appearance.h"
#include "ui/theme/display.h"
#include "ui/theme/text_style.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

// A concrete text style for QML: `font` is ready to assign, `color` is only
// meaningful when `hasColor`.
class TextStyleValue {
    Q_GADGET
    QML_VALUE_TYPE(textStyle)
    Q_PROPERTY(double size READ size CONSTANT)
    Q_PROPERTY(int weight READ weight CONSTANT)
    Q_PROPERTY(bool hasColor READ hasColor CONSTANT)
    Q_PROPERTY(QColor color READ color CONSTANT)
    Q_PROPERTY(double tracking READ tracking CONSTANT)
    Q_PROPERTY(bool monospaced READ monospaced CONSTANT)
    Q_PROPERTY(bool strikethrough READ strikethrough CONSTANT)
    Q_PROPERTY(double lineHeight READ lineHeight CONSTANT)
    Q_PROPERTY(QFont font READ font CONSTANT)
public:
    TextStyleValue() = default;
    explicit TextStyleValue(TextStyle style)
        : style_(std::move(style))
    { }

    double size() const { return style_.size; }
    int weight() const { return style_.weight; }
    bool hasColor() const { return style_.color.has_value(); }
    QColor color() const { return style_.color.value_or(QColor(Qt::transparent)); }
    double tracking() const { return style_.tracking; }
    bool monospaced() const { return style_.design == Design::monospaced; }
    bool strikethrough() const { return style_.strikethrough; }
    double lineHeight() const { return style_.lineHeight(); }
    QFont font() const;
    const TextStyle& style() const { return style_; }

    // The same style with another size, as a shrinking text needs.
    Q_INVOKABLE korvelin::TextStyleValue withSize(double size) const;
    Q_INVOKABLE korvelin::TextStyleValue withColor(const QColor& color) const;

    friend bool operator==(const TextStyleValue& a, const TextStyleValue& b);

private:
    TextStyle style_ = sf(TS::body);
};

class TextStyles : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TS)
    QML_SINGLETON
public:
    enum Style { LargeTitle, Title, Title2, Title3, Headline, Body, Callout, Subheadline, Footnote, Caption, Caption2 };
    Q_ENUM(Style)

    using QObject::QObject;
    // Options: color, monospaced, monospacedDigit, size, strikethrough, tracking, weight.
    Q_INVOKABLE korvelin::TextStyleValue sf(int style, const QVariantMap& options = {}) const;
    Q_INVOKABLE korvelin::TextStyleValue sfSize(const QVariant& color, double size,
                                                const QVariantMap& options = {}) const;
    Q_INVOKABLE double styleSize(int style) const;
};

// The current profile's colour mappings. Read through Theme.mapping so that a
// binding that maps a colour is re-evaluated when the profile changes.
class ProfileMapping : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit ProfileMapping(QObject* parent = nullptr)
        : QObject(parent)
    { }
    AppearanceProfile profile = AppearanceProfile::korvelin;

    Q_INVOKABLE QColor surface(const QColor& color) const { return korvelin::surface(profile, color); }
    Q_INVOKABLE QColor textColor(const QColor& color) const { return korvelin::textColor(profile, color); }
    Q_INVOKABLE QColor iconColor(const QColor& color) const { return korvelin::iconColor(profile, color); }
    Q_INVOKABLE korvelin::TextStyleValue textStyle(const korvelin::TextStyleValue& style) const;
};

class ThemeObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(int profile READ profile WRITE setProfile NOTIFY changed)
    Q_PROPERTY(QString profileName READ profileName NOTIFY changed)
    Q_PROPERTY(bool light READ light NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QColor canvas READ canvas NOTIFY changed)
    Q_PROPERTY(QColor panel READ panel NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor panelHighlight READ panelHighlight NOTIFY changed)
    Q_PROPERTY(QColor panelAccent READ panelAccent NOTIFY changed)
    Q_PROPERTY(QColor canvasAccent READ canvasAccent NOTIFY changed)
    Q_PROPERTY(QColor canvasText READ canvasText NOTIFY changed)
    Q_PROPERTY(QColor canvasMuted READ canvasMuted NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor selectionColor READ selectionColor NOTIFY changed)
    Q_PROPERTY(QColor cursorColor READ cursorColor NOTIFY changed)
    Q_PROPERTY(korvelin::ProfileMapping* mapping READ mapping NOTIFY changed)
public:
    enum Profile { Korvelin, Graphite, Ocean, Violet, White };
    Q_ENUM(Profile)

    explicit ThemeObject(QObject* parent = nullptr)
        : QObject(parent)
        , mapping_(new ProfileMapping(this))
    { }

    int profile() const { return static_cast<int>(profile_); }
    ProfileMapping* mapping() const { return mapping_; }
    void setProfile(int profile);
    AppearanceProfile appearance() const { return profile_; }
    QString profileName() const { return korvelin::profileName(profile_); }
    bool light() const { return profile_ == AppearanceProfile::white; }
    QString label() const { return profileLabel(profile_); }
    QColor canvas() const { return profileCanvas(profile_); }
    QColor panel() const { return profilePanel(profile_); }
    QColor accent() const { return profileAccent(profile_); }
    QColor panelHighlight() const { return korvelin::panelHighlight(profile_); }
    QColor panelAccent() const { return korvelin::panelAccent(profile_); }
    QColor canvasAccent() const { return korvelin::canvasAccent(profile_); }
    QColor canvasText() const { return korvelin::canvasText(profile_); }
    QColor canvasMuted() const { return korvelin::canvasMuted(profile_); }
    QColor border() const { return borderColor(profile_); }
    QColor selectionColor() const { return appTheme(profile_).selection; }
    QColor cursorColor() const { return appTheme(profile_).cursor; }

    Q_INVOKABLE QColor colorAt(const QColor& color, double percent) const { return korvelin::colorAt(color, percent); }
    Q_INVOKABLE QColor lighten(const QColor& color) const { return korvelin::lighten(color); }
    Q_INVOKABLE QString labelOf(int profile) const;
    Q_INVOKABLE bool sameColor(const QColor& a, const QColor& b) const { return korvelin::sameColor(a, b); }

    // The user picked another profile: the root stores it and sets `profile`.
    Q_INVOKABLE void select(int profile) { emit selectRequested(profile); }

signals:
    void changed();
    void selectRequested(int profile);

private:
    AppearanceProfile profile_ = AppearanceProfile::korvelin;
    ProfileMapping* mapping_;
};

class DisplayObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Display)
    QML_SINGLETON
    Q_PROPERTY(QString locale READ locale CONSTANT)
public:
    using QObject::QObject;
    QString locale() const { return display_.locale(); }
    // null or undefined is a missing value.
    Q_INVOKABLE QString time(const QVariant& milliseconds) const;
    Q_INVOKABLE QString clock(double milliseconds) const;
    Q_INVOKABLE QString speed(const QVariant& kmh) const;
    Q_INVOKABLE QString fraction(double value) const { return display_.fraction(value); }
    Q_INVOKABLE QString flexible(double value, int maxDigits = 2) const { return display_.flexible(value, maxDigits); }
    Q_INVOKABLE QString dateTime(const QDateTime& instant) const;
    Q_INVOKABLE QColor phase(const QString& phase) const { return Display::phaseColor(phase); }
    Q_INVOKABLE QString phaseLabel(const QString& phase) const { return Display::phaseLabel(phase); }

private:
    Display display_;
};

// Zero-length animations when the system asks for reduced motion.
class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced WRITE setReduced NOTIFY changed)
public:
    explicit Motion(QObject* parent = nullptr);
    bool reduced() const { return reduced_; }
    void setReduced(bool reduced);
    Q_INVOKABLE int duration(int milliseconds) const { return reduced_ ? 0 : milliseconds; }

signals:
    void changed();

private:
    bool reduced_ = false;
};

} // namespace korvelin
