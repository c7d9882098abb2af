#pragma once
// What the new-race sheet's parts share: its stages and one driver of the line-up.

#include "core/models/models.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

namespace korvelin {

namespace new_race {
Q_NAMESPACE
QML_NAMED_ELEMENT(NewRaceStage)

// The sheet's stages, in the order the user walks them.
enum class Stage { format, limit, drivers, track, visibility };
Q_ENUM_NS(Stage)

inline constexpr int stageCount = 5;

} // namespace new_race

// One driver of the line-up: a user of the service, or a guest typed in by name.
struct SelectedDriver {
    QString id;                       // the user's id, or a new identifier for a guest
    std::optional<QString> accountId; // none for a guest
    QString name;                     // the user's alias, or the trimmed guest name
    std::optional<Car> car;           // none only for a guest without car
    std::int64_t channel = 1;         // controller 1 to 6
    std::optional<QString> article;   // set when the car was found by article number
};

} // namespace korvelin
