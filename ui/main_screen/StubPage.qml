import QtQuick
import Korvelin.Components

// Stands in for a page whose screen comes later: the route's heading and a note.
Column {
    id: root

    // The route's entry of MainScreenModel.routes.
    property var info: ({})
    // The width the page's content may use (the host page is given it).
    property real contentWidth: width

    spacing: 24

    PageTitle {
        width: root.width
        title: root.info.label ?? ""
        symbol: root.info.symbol ?? ""
    }
    ContentUnavailable {
        width: root.width
        minHeight: 240
        symbol: root.info.symbol ?? ""
        title: "Diese Seite folgt"
        message: "„" + (root.info.label ?? "") + "“ kommt mit einer der nächsten Versionen."
    }
}
