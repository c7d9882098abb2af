#pragma once
// The design tokens: named colour roles, written in the dark palette (views pass
// surfaces and text through the profile mapping as before), and the radii and
// spacings the components share.

#include "ui/theme/appearance.h"

#include <QColor>

namespace korvelin::tokens {

QColor textPrimary();     // text on dark surfaces
QColor textMuted();       // captions, subtitles, inactive choices
QColor textSecondary();   // labels beside a value
QColor buttonText();      // text of desktop and alert buttons, menu labels
QColor ink();             // text and symbols on bright fills
QColor action();          // links, form actions, chevrons and checkmarks
QColor destructive();     // destructive actions
QColor caution();         // a warning the user must heed before acting
QColor highlight();       // focus ring, section titles, selected segments
QColor lightHighlight();  // the highlight on an adaptive light page
QColor lightTitle();      // a title on an adaptive light page
QColor lightSubtitle();   // a subtitle on an adaptive light page
QColor lightBorder();     // borders in the light profile
QColor lightSurface();    // buttons and alert cards in the light profile
QColor darkButton();      // desktop and alert buttons in dark profiles
QColor darkCard();        // the alert card in dark profiles
QColor darkStroke();      // the frame of sheets and alerts in dark profiles
QColor darkField();       // the text field in dark profiles
QColor darkFieldStroke(); // the text field's frame in dark profiles
QColor stepperTrack();    // the stepper's up/down control
QColor hairline();        // dividers inside sheets, menus and sections
QColor canvasBase();      // the dark canvas before the profile mapping
QColor fieldSurface();    // text fields, pickers, segmented bars
QColor menuSurface();     // menus and tool tips
QColor sectionSurface();  // sections and flow headers
QColor spinnerTick();     // the progress spinner's ticks
QColor tileStripes();     // stripes over a pit-wall tile
QColor shadow();          // the shadow under sheets and alerts
QColor buttonShadow();    // the shadow under a desktop button
QColor alertScrim();      // the dimming behind an alert
QColor sheetScrim();      // the dimming behind a sheet

inline constexpr double radiusPanel = 18;        // content panels
inline constexpr double radiusCard = 14;         // menus and flow headers
inline constexpr double radiusSheet = 12;        // sheets, alerts and sections
inline constexpr double radiusControl = 10;      // push buttons, pickers, segmented bars, badges
inline constexpr double radiusRow = 9;           // menu rows, tiles, the focus ring, the light text field
inline constexpr double radiusInner = 7;         // a segment inside its bar, thumbnails
inline constexpr double radiusSmall = 6;         // alert buttons, the dark text field, tool tips
inline constexpr double radiusDesktopButton = 5; // the small desktop button
inline constexpr double segmentGap = 3;          // between segments and around them
inline constexpr double spacingTight = 4;        // a caption and its value
inline constexpr double spacingLabel = 5;        // a title and its subtitle
inline constexpr double spacingSmall = 6;        // a label and its control; tool tip padding
inline constexpr double spacingMedium = 8;       // menu list margins, picker padding, stacked alert buttons
inline constexpr double spacingRow = 10;         // inside a row; a section's row inset
inline constexpr double spacingLarge = 12;       // between buttons of a bar; header blocks
inline constexpr double spacingInset = 14;       // card insets; below a section
inline constexpr double controlPadding = 15;     // the sides of a push button
inline constexpr double spacingCard = 16;        // the alert card's sides and bottom
inline constexpr double spacingSheet = 20;       // the sheet's bars; the alert card's top
inline constexpr double spacingContent = 24;     // around a page's or a sheet's content

} // namespace korvelin::tokens
