import QtQuick
import Korvelin.GuestScreen

// Placeholder: the guest route's page.
Item {
    required property GuestStore guest
    required property Cloud cloud
}
