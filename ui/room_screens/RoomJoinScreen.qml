import QtQuick
import Korvelin.RoomScreens

// Placeholder: the two-step join form for one code.
Item {
    required property string code
    required property Cloud cloud
    required property GuestStore guest
}
