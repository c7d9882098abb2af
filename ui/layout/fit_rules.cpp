/*
 * Picks the first width in list order that fits, so alternatives should be listed by preference;
 * 200 still fits into 199.6 because of the tolerance.
 */
#include "ui/layout/fit_rules.h"

#include <cmath>

namespace korvelin {

qsizetype pickFitting(const QList<double>& naturalWidths, double available)
{
    if (naturalWidths.isEmpty())
        return -1;
    for (qsizetype i = 0; i < naturalWidths.size(); ++i) {
        const double width = naturalWidths.at(i);
        if (!std::isnan(width) && width <= available + fitTolerance)
            return i;
    }
    return naturalWidths.size() - 1;
}

} // namespace korvelin
