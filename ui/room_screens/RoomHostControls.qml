import QtQuick
import Korvelin.RoomScreens

// Placeholder: the host's line-up editor of the held room.
Item {
    required property Cloud cloud
}
