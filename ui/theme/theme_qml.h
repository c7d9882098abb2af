/*
 * Gives QML views one object each for text styles, theme colours and spacings, value formatting
 * and animation lengths. Calls come in with plain numbers, colours and maps, are converted to the
 * korvelin enums and optionals, and return colours, strings, numbers or TextStyleValue copies.
 * ThemeObject holds the current profile and pushes it into its ProfileMapping, so both must change
 * together before changed is emitted. QML enum numbers are cast straight to C++ enums, which makes
 * the enumerator order part of the contract.
 */
#pragma once
// The theme, text styles, formatters and motion setting as QML singletons.

#include "ui/theme/appearance.h"
#include "ui/theme/display.h"
#include "ui/theme/race_enums.h"
#include "ui/theme/text_style.h"
#include "ui/theme/tokens.h"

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
    // A gadget has no signals, so its properties are CONSTANT; a view sees a change when the whole
    // value is replaced.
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
    // Transparent stands in for no colour, so a caller has to ask hasColor to tell an inherited
    // colour from a style that is really transparent.
    QColor color() const { return m_style.color.value_or(QColor(Qt::transparent)); }
    double tracking() const { return m_style.tracking; }
    bool monospaced() const { return m_style.design == Design::monospaced; }
    bool strikethrough() const { return m_style.strikethrough; }
    // Follows the size: 15 gives 1.193 * 15 = 17.895, and withSize changes it too.
    double lineHeight() const { return m_style.lineHeight(); }
    QFont font() const;
    const TextStyle& style() const { return m_style; }

    // The same style with another size, as a shrinking text needs.
    Q_INVOKABLE korvelin::TextStyleValue withSize(double size) const;
    // The result has a colour of its own from then on, even if the given one is transparent, so it
    // no longer inherits.
    Q_INVOKABLE korvelin::TextStyleValue withColor(const QColor& color) const;

    // Compares all the fields, including monospacedDigit, which has no property of its own. Qt's
    // meta type system uses it to compare two values held in variants.
    friend bool operator==(const TextStyleValue& a, const TextStyleValue& b);

private:
    // Body from the type scale, size 15, and not a bare TextStyle, whose size starts at 17.
    TextStyle m_style = sf(TS::body);
};

// The stateless entry point for text styles. Its members hide the free functions of the same name,
// so the definitions have to call korvelin::sf and korvelin::styleSize by their full names.
class TextStyles : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TS)
    QML_SINGLETON
public:
    // Must list the same styles in the same order as the C++ TS, because the number is cast
    // directly: Body is 5 in both. A new last style also moves the clamp limit in toTs.
    enum Style { LargeTitle, Title, Title2, Title3, Headline, Body, Callout, Subheadline, Footnote, Caption, Caption2 };
    Q_ENUM(Style)

    using QObject::QObject;
    // Options: color, monospaced, monospacedDigit, size, strikethrough, tracking, weight.
    Q_INVOKABLE korvelin::TextStyleValue sf(int style, const QVariantMap& options = {}) const;
    // The color and size arguments win over options of the same name. The weight is 400 unless the
    // options set one.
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
    // Written by ThemeObject::setProfile and read by each call below. It has no notify signal of
    // its own, so QML can't track it. Its start value must equal that of ThemeObject::m_profile,
    // since the constructor copies nothing across.
    AppearanceProfile profile = AppearanceProfile::korvelin;

    Q_INVOKABLE QColor surface(const QColor& color) const { return korvelin::surface(profile, color); }
    Q_INVOKABLE QColor textColor(const QColor& color) const { return korvelin::textColor(profile, color); }
    Q_INVOKABLE QColor iconColor(const QColor& color) const { return korvelin::iconColor(profile, color); }
    Q_INVOKABLE korvelin::TextStyleValue textStyle(const korvelin::TextStyleValue& style) const;
};

// Only the profile is stored; the colours that depend on it are looked up on each read. Properties
// marked NOTIFY changed follow the profile, while those marked CONSTANT must not, because a QML
// binding won't read them again.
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
    // Design tokens (ui/theme/tokens.h).
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
    Q_PROPERTY(QColor caution READ caution CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor buttonText READ buttonText CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor action READ action CONSTANT)
    Q_PROPERTY(QColor destructive READ destructive CONSTANT)
    Q_PROPERTY(QColor highlight READ highlight CONSTANT)
    Q_PROPERTY(QColor lightHighlight READ lightHighlight CONSTANT)
    Q_PROPERTY(QColor lightTitle READ lightTitle CONSTANT)
    Q_PROPERTY(QColor lightSubtitle READ lightSubtitle CONSTANT)
    Q_PROPERTY(QColor lightBorder READ lightBorder CONSTANT)
    Q_PROPERTY(QColor lightSurface READ lightSurface CONSTANT)
    Q_PROPERTY(QColor darkButton READ darkButton CONSTANT)
    Q_PROPERTY(QColor darkCard READ darkCard CONSTANT)
    Q_PROPERTY(QColor darkStroke READ darkStroke CONSTANT)
    Q_PROPERTY(QColor darkField READ darkField CONSTANT)
    Q_PROPERTY(QColor darkFieldStroke READ darkFieldStroke CONSTANT)
    Q_PROPERTY(QColor stepperTrack READ stepperTrack CONSTANT)
    Q_PROPERTY(QColor hairline READ hairline CONSTANT)
    Q_PROPERTY(QColor canvasBase READ canvasBase CONSTANT)
    Q_PROPERTY(QColor fieldSurface READ fieldSurface CONSTANT)
    Q_PROPERTY(QColor menuSurface READ menuSurface CONSTANT)
    Q_PROPERTY(QColor sectionSurface READ sectionSurface CONSTANT)
    Q_PROPERTY(QColor spinnerTick READ spinnerTick CONSTANT)
    Q_PROPERTY(QColor tileStripes READ tileStripes CONSTANT)
    Q_PROPERTY(QColor shadow READ shadow CONSTANT)
    Q_PROPERTY(QColor buttonShadow READ buttonShadow CONSTANT)
    Q_PROPERTY(QColor alertScrim READ alertScrim CONSTANT)
    Q_PROPERTY(QColor sheetScrim READ sheetScrim CONSTANT)
    Q_PROPERTY(double radiusPanel READ radiusPanel CONSTANT)
    Q_PROPERTY(double radiusCard READ radiusCard CONSTANT)
    Q_PROPERTY(double radiusSheet READ radiusSheet CONSTANT)
    Q_PROPERTY(double radiusControl READ radiusControl CONSTANT)
    Q_PROPERTY(double radiusRow READ radiusRow CONSTANT)
    Q_PROPERTY(double radiusInner READ radiusInner CONSTANT)
    Q_PROPERTY(double radiusSmall READ radiusSmall CONSTANT)
    Q_PROPERTY(double radiusDesktopButton READ radiusDesktopButton CONSTANT)
    Q_PROPERTY(double segmentGap READ segmentGap CONSTANT)
    Q_PROPERTY(double spacingTight READ spacingTight CONSTANT)
    Q_PROPERTY(double spacingLabel READ spacingLabel CONSTANT)
    Q_PROPERTY(double spacingSmall READ spacingSmall CONSTANT)
    Q_PROPERTY(double spacingMedium READ spacingMedium CONSTANT)
    Q_PROPERTY(double spacingRow READ spacingRow CONSTANT)
    Q_PROPERTY(double spacingLarge READ spacingLarge CONSTANT)
    Q_PROPERTY(double spacingInset READ spacingInset CONSTANT)
    Q_PROPERTY(double controlPadding READ controlPadding CONSTANT)
    Q_PROPERTY(double spacingCard READ spacingCard CONSTANT)
    Q_PROPERTY(double spacingSheet READ spacingSheet CONSTANT)
    Q_PROPERTY(double spacingContent READ spacingContent CONSTANT)
public:
    // Values are cast to and from AppearanceProfile, so the order must match it. White has to stay
    // last, because setProfile and labelOf use it as the upper limit.
    enum Profile { Korvelin, Graphite, Ocean, Violet, White };
    Q_ENUM(Profile)

    explicit ThemeObject(QObject* parent = nullptr)
        : QObject(parent)
        , m_mapping(new ProfileMapping(this))
    { }

    int profile() const { return static_cast<int>(m_profile); }
    // The same pointer for the object's whole life; the property's changed signal serves to re-run
    // the bindings that went through it.
    ProfileMapping* mapping() const { return m_mapping; }
    // Clamps to the known profiles, so 99 selects white and -1 becomes 0. Setting the current
    // profile again emits nothing.
    void setProfile(int profile);
    AppearanceProfile appearance() const { return m_profile; }
    QString profileName() const { return korvelin::profileName(m_profile); }
    // True for the white profile only; a further light profile would have to be added to this
    // test.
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

    // The tokens take no profile, so their getters are static. A view that wants a token to follow
    // the profile passes it through the mapping, as in Theme.mapping.surface(Theme.menuSurface).
    static QColor textPrimary() { return tokens::textPrimary(); }
    static QColor textMuted() { return tokens::textMuted(); }
    static QColor caution() { return tokens::caution(); }
    static QColor textSecondary() { return tokens::textSecondary(); }
    static QColor buttonText() { return tokens::buttonText(); }
    static QColor ink() { return tokens::ink(); }
    static QColor action() { return tokens::action(); }
    static QColor destructive() { return tokens::destructive(); }
    static QColor highlight() { return tokens::highlight(); }
    static QColor lightHighlight() { return tokens::lightHighlight(); }
    static QColor lightTitle() { return tokens::lightTitle(); }
    static QColor lightSubtitle() { return tokens::lightSubtitle(); }
    static QColor lightBorder() { return tokens::lightBorder(); }
    static QColor lightSurface() { return tokens::lightSurface(); }
    static QColor darkButton() { return tokens::darkButton(); }
    static QColor darkCard() { return tokens::darkCard(); }
    static QColor darkStroke() { return tokens::darkStroke(); }
    static QColor darkField() { return tokens::darkField(); }
    static QColor darkFieldStroke() { return tokens::darkFieldStroke(); }
    static QColor stepperTrack() { return tokens::stepperTrack(); }
    static QColor hairline() { return tokens::hairline(); }
    static QColor canvasBase() { return tokens::canvasBase(); }
    static QColor fieldSurface() { return tokens::fieldSurface(); }
    static QColor menuSurface() { return tokens::menuSurface(); }
    static QColor sectionSurface() { return tokens::sectionSurface(); }
    static QColor spinnerTick() { return tokens::spinnerTick(); }
    static QColor tileStripes() { return tokens::tileStripes(); }
    static QColor shadow() { return tokens::shadow(); }
    static QColor buttonShadow() { return tokens::buttonShadow(); }
    static QColor alertScrim() { return tokens::alertScrim(); }
    static QColor sheetScrim() { return tokens::sheetScrim(); }
    // The lengths are compile-time constants from tokens.h, wrapped in getters because a
    // Q_PROPERTY can't name a namespace constant.
    static double radiusPanel() { return tokens::radiusPanel; }
    static double radiusCard() { return tokens::radiusCard; }
    static double radiusSheet() { return tokens::radiusSheet; }
    static double radiusControl() { return tokens::radiusControl; }
    static double radiusRow() { return tokens::radiusRow; }
    static double radiusInner() { return tokens::radiusInner; }
    static double radiusSmall() { return tokens::radiusSmall; }
    static double radiusDesktopButton() { return tokens::radiusDesktopButton; }
    static double segmentGap() { return tokens::segmentGap; }
    static double spacingTight() { return tokens::spacingTight; }
    static double spacingLabel() { return tokens::spacingLabel; }
    static double spacingSmall() { return tokens::spacingSmall; }
    static double spacingMedium() { return tokens::spacingMedium; }
    static double spacingRow() { return tokens::spacingRow; }
    static double spacingLarge() { return tokens::spacingLarge; }
    static double spacingInset() { return tokens::spacingInset; }
    static double controlPadding() { return tokens::controlPadding; }
    static double spacingCard() { return tokens::spacingCard; }
    static double spacingSheet() { return tokens::spacingSheet; }
    static double spacingContent() { return tokens::spacingContent; }

    Q_INVOKABLE QColor colorAt(const QColor& color, double percent) const { return korvelin::colorAt(color, percent); }
    Q_INVOKABLE QColor lighten(const QColor& color) const { return korvelin::lighten(color); }
    // Lets a view name a profile without switching to it; out-of-range numbers are clamped as in
    // setProfile.
    Q_INVOKABLE QString labelOf(int profile) const;
    Q_INVOKABLE bool sameColor(const QColor& a, const QColor& b) const { return korvelin::sameColor(a, b); }

    // The user picked another profile: the root stores it and sets `profile`.
    Q_INVOKABLE void select(int profile) { emit selectRequested(profile); }

signals:
    // One signal for the whole profile-dependent set: a new property that depends on the profile
    // needs only NOTIFY changed. Emitted after m_profile and the mapping are both updated.
    void changed();
    // Carries the number as QML passed it, unclamped. Nothing in this object has changed yet; the
    // look follows once profile is set.
    void selectRequested(int profile);

private:
    AppearanceProfile m_profile = AppearanceProfile::korvelin;
    // Created with this object as its parent, so Qt deletes it along with the theme.
    ProfileMapping* m_mapping;
};

// Turns QML's null, undefined and doubles into the optionals and integers that Display takes, and
// leaves the formatting to it.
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
    // Takes no missing value, unlike time: the argument is a plain double, and NaN is formatted as
    // 0 ms.
    Q_INVOKABLE QString clock(double milliseconds) const;
    // 0 is a real speed; only null or undefined counts as missing.
    Q_INVOKABLE QString speed(const QVariant& kmh) const;
    Q_INVOKABLE QString fraction(double value) const { return m_display.fraction(value); }
    Q_INVOKABLE QString flexible(double value, int maxDigits = 2) const { return m_display.flexible(value, maxDigits); }
    // An invalid date gives the missing-value text; a valid one is passed on as milliseconds since
    // the epoch.
    Q_INVOKABLE QString dateTime(const QDateTime& instant) const;
    // A RacePhase value.
    Q_INVOKABLE QColor phase(int phase) const { return Display::phaseColor(racePhaseFromQml(phase)); }
    Q_INVOKABLE QString phaseLabel(int phase) const { return Display::phaseLabel(racePhaseFromQml(phase)); }

private:
    // Default-constructed and not replaced in this class, which is why locale can be CONSTANT.
    Display m_display;
};

// Zero-length animations when the system asks for reduced motion.
class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced WRITE setReduced NOTIFY changed)
public:
    // Asks Windows once, at construction; on other platforms reduced starts as false.
    explicit Motion(QObject* parent = nullptr);
    bool reduced() const { return m_reduced; }
    void setReduced(bool reduced);
    // With reduced set, 250 becomes 0; otherwise the length passes unchanged.
    Q_INVOKABLE int duration(int milliseconds) const { return m_reduced ? 0 : milliseconds; }

signals:
    void changed();

private:
    bool m_reduced = false;
};

} // namespace korvelin
