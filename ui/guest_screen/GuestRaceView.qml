import QtQuick
import Korvelin.GuestScreen

// Placeholder: the followed room's board.
Item {
    required property GuestStore guest
    required property Cloud cloud
}
