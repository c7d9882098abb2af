import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.LegalLinks

// "Datenschutz" and "Impressum" as plain buttons in a row that wraps: 10 apart in a
// line, 8 between lines. A page that cannot be opened is reported in an alert.
Item {
    id: root

    required property Cloud cloud

    readonly property var sizes: [Qt.size(privacy.implicitWidth, privacy.implicitHeight),
                                  Qt.size(notice.implicitWidth, notice.implicitHeight)]
    readonly property var placement: links.place(width, sizes)

    implicitWidth: links.place(0, sizes).width
    implicitHeight: placement.height

    LegalLinksModel {
        id: links
        cloud: root.cloud
        onOpenFailed: (title, message) => Dialogs.showSorellAlert(root, message, title)
    }

    RaceButton {
        id: privacy
        objectName: "privacyLink"
        x: root.placement.positions[0].x
        y: root.placement.positions[0].y
        Accessible.name: links.titles[0]
        onActivated: links.open(0)
        AppearanceText { text: links.titles[0] }
    }
    RaceButton {
        id: notice
        objectName: "legalNoticeLink"
        x: root.placement.positions[1].x
        y: root.placement.positions[1].y
        Accessible.name: links.titles[1]
        onActivated: links.open(1)
        AppearanceText { text: links.titles[1] }
    }
}
