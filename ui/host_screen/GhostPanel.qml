import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.Symbols

// The ghost cars below the live board's driver rows: a tile per car and the crossings
// counted on their shared channel. Layout and bindings only: which texts show, and which
// picture address may be loaded, are the view model's.
ColumnLayout {
    id: root

    // The GhostPanelModel of the current race.
    required property var model
    // The race-track display's larger pictures.
    property bool projection: false

    readonly property color purple: "#D6A6FF"

    spacing: 4

    Repeater {
        model: root.model
        delegate: Rectangle {
            id: tile

            required property string carId
            required property string title
            required property string designation
            required property bool showsTiming
            required property string lastLap
            required property string bestLine
            required property url catalogueImage
            required property string photo

            objectName: "ghost-" + carId
            Layout.fillWidth: true
            implicitWidth: row.implicitWidth + 2 * row.x
            implicitHeight: Math.max(49, row.implicitHeight + 8)
            radius: 5
            color: Theme.mapping.surface("#0F141A")

            RowLayout {
                id: row
                x: 10
                width: tile.width - 2 * x
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                // The car's photo (its own or the garage's), else the catalogue's picture,
                // once loaded; the symbol without either, while loading and when it fails.
                Item {
                    Layout.preferredWidth: root.projection ? 76 : 45
                    Layout.preferredHeight: root.projection ? 44 : 36
                    Image {
                        id: picture
                        objectName: "catalogueImage"
                        anchors.fill: parent
                        source: tile.photo !== "" ? tile.photo : tile.catalogueImage
                        sourceSize.height: 2 * height
                        asynchronous: true
                        fillMode: Image.PreserveAspectFit
                        visible: status === Image.Ready
                    }
                    SfIcon {
                        objectName: "carSymbol"
                        anchors.centerIn: parent
                        visible: picture.status !== Image.Ready
                        name: "car.side.fill"
                        size: 15
                        color: root.purple
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    AppearanceText {
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: tile.title
                        style: TS.sf(TS.Headline)
                    }
                    AppearanceText {
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: tile.designation
                        style: TS.sf(TS.Caption, { color: Theme.textMuted })
                    }
                }
                ColumnLayout {
                    visible: tile.showsTiming
                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                    spacing: 2
                    AppearanceText {
                        Layout.alignment: Qt.AlignRight
                        text: tile.lastLap
                        style: TS.sf(TS.Headline, { monospaced: true })
                    }
                    AppearanceText {
                        Layout.alignment: Qt.AlignRight
                        text: tile.bestLine
                        style: TS.sf(TS.Caption2, { color: Theme.textMuted })
                    }
                }
                AppearanceText {
                    text: root.model.channelText
                    style: TS.sf(TS.Caption, { monospacedDigit: true })
                }
            }
        }
    }

    SLabel {
        objectName: "crossings"
        Layout.alignment: Qt.AlignRight
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        text: root.model.crossingsText
        symbol: "flag.checkered"
        color: root.purple
        style: TS.sf(TS.Caption, { monospacedDigit: true })
    }
}
