import QtQuick
import Korvelin.GuestScreen

// Placeholder: the guest's race-control bar; it takes no room yet.
Item {
    required property GuestStore guest
    implicitHeight: 0
}
