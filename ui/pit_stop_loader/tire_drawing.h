#pragma once
// The loader's turning tyre with its smoke puffs, drawn from fixed geometry in a
// design box of 220 x 100 scaled to the painted size. `t` is the turn's phase in [0, 1).

#include "ui/theme/appearance.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>

class QPainter;

namespace korvelin::loader {

inline constexpr double designWidth = 220;
inline constexpr double designHeight = 100;
inline constexpr int puffCount = 8;
// One turn of the tyre, repeated without end.
inline constexpr int turnMilliseconds = 1500;

struct SmokePuff {
    QPointF centre; // in the design box
    double radius = 0;
    double alpha = 0; // of the ink colour
};

// Puff i (0 to 7) at phase t: it rolls back from the tyre, rises and fades in and out.
SmokePuff smokePuff(int index, double t);

// The tyre's accent (the theme's primary colour) and ink (its on-surface colour).
QColor tireAccent(AppearanceProfile profile);
QColor tireInk(AppearanceProfile profile);

void paintTire(QPainter& painter, QSizeF size, double t, const QColor& accent, const QColor& ink);

} // namespace korvelin::loader
