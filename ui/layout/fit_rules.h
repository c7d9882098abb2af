#pragma once
// Which of a fitting layout's alternatives is shown for an available width.

#include <QList>

namespace korvelin {

inline constexpr double fitTolerance = 0.5;

// The first width that is a number and at most available + 0.5, else the last
// index; -1 without children. An infinite `available` lets every number fit.
qsizetype pickFitting(const QList<double>& naturalWidths, double available);

} // namespace korvelin
