import QtQuick

// Holds the place of the driver's race controls below the guest page until they come;
// it takes no room yet.
Item {
    implicitHeight: 0
    height: implicitHeight
}
