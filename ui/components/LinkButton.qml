import QtQuick

// Text-only action in lime, or red when destructive.
PlainButton {
    property bool destructive: false

    pressedOpacity: 0.6
    palette.windowText: destructive ? "#FF4D52" : "#CFFC45"
    Accessible.role: Accessible.Button
}
