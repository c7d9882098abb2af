#pragma once
// The theme, text styles, formatters and motion setting as QML singletons.

#include "ui/theme/appearance.h"
#include "ui/theme/display.h"
#include "ui/theme/race_enums.h"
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
        : m_style(style)
    { }

    double size() const { return m_style.size; }
    int weight() const { return m_style.weight; }
    bool hasColor() const { return m_style.color.has_value(); }
    QColor color() const { return m_style.color.value_or(QColor(Qt::transparent)); }
    double tracking() const { return m_style.tracking; }
    bool monospaced() const { return m_style.design == Design::monospaced; }
    bool strikethrough() const { return m_style.strikethrough; }
    double lineHeight() const { return m_style.lineHeight(); }
    QFont font() const;
    const TextStyle& style() const { return m_style; }

    // The same style with another size, as a shrinking text needs.
    Q_INVOKABLE korvelin::TextStyleValue withSize(double size) const;
    Q_INVOKABLE korvelin::TextStyleValue withColor(const QColor& color) const;

    friend bool operator==(const TextStyleValue& a, const TextStyleValue& b);

private:
    TextStyle m_style = sf(TS::body);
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
        , m_mapping(new ProfileMapping(this))
    { }

    int profile() const { return static_cast<int>(m_profile); }
    ProfileMapping* mapping() const { return m_mapping; }
    void setProfile(int profile);
    AppearanceProfile appearance() const { return m_profile; }
    QString profileName() const { return korvelin::profileName(m_profile); }
    bool light() const { return m_profile == AppearanceProfile::white; }
    QString label() const { return profileLabel(m_profile); }
    QColor canvas() const { return profileCanvas(m_profile); }
    QColor panel() const { return profilePanel(m_profile); }
    QColor accent() const { return profileAccent(m_profile); }
    QColor panelHighlight() const { return korvelin::panelHighlight(m_profile); }
    QColor panelAccent() const { return korvelin::panelAccent(m_profile); }
    QColor canvasAccent() const { return korvelin::canvasAccent(m_profile); }
    QColor canvasText() const { return korvelin::canvasText(m_profile); }
    QColor canvasMuted() const { return korvelin::canvasMuted(m_profile); }
    QColor border() const { return borderColor(m_profile); }
    QColor selectionColor() const { return appTheme(m_profile).selection; }
    QColor cursorColor() const { return appTheme(m_profile).cursor; }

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
    AppearanceProfile m_profile = AppearanceProfile::korvelin;
    ProfileMapping* m_mapping;
};

class DisplayObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Display)
    QML_SINGLETON
    Q_PROPERTY(QString locale READ locale CONSTANT)
public:
    using QObject::QObject;
    QString locale() const { return m_display.locale(); }
    // null or undefined is a missing value.
    Q_INVOKABLE QString time(const QVariant& milliseconds) const;
    Q_INVOKABLE QString clock(double milliseconds) const;
    Q_INVOKABLE QString speed(const QVariant& kmh) const;
    Q_INVOKABLE QString fraction(double value) const { return m_display.fraction(value); }
    Q_INVOKABLE QString flexible(double value, int maxDigits = 2) const { return m_display.flexible(value, maxDigits); }
    Q_INVOKABLE QString dateTime(const QDateTime& instant) const;
    // A RacePhase value.
    Q_INVOKABLE QColor phase(int phase) const { return Display::phaseColor(racePhaseFromQml(phase)); }
    Q_INVOKABLE QString phaseLabel(int phase) const { return Display::phaseLabel(racePhaseFromQml(phase)); }

private:
    Display m_display;
};

// Zero-length animations when the system asks for reduced motion.
class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced WRITE setReduced NOTIFY changed)
public:
    explicit Motion(QObject* parent = nullptr);
    bool reduced() const { return m_reduced; }
    void setReduced(bool reduced);
    Q_INVOKABLE int duration(int milliseconds) const { return m_reduced ? 0 : milliseconds; }

signals:
    void changed();

private:
    bool m_reduced = false;
};

} // namespace korvelin
