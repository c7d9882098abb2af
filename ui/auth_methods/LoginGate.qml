import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.AuthMethods
import Korvelin.LegalLinks as Legal

// What the app shows while nobody is signed in: the hero panel and the account form
// side by side from a width of 820, else one above the other; the client's message
// under the form and the legal links under the panel.
Rectangle {
    id: root

    required property Cloud cloud

    color: Theme.mapping.surface(Theme.canvasBase)
    palette.windowText: Theme.canvasText

    LoginGateModel {
        id: gate
        cloud: root.cloud
        availableWidth: root.width
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height + 2 * gate.verticalMargin
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Item {
            id: content
            objectName: gate.wide ? "wide" : "narrow"
            x: (root.width - width) / 2
            y: gate.verticalMargin
            width: gate.contentWidth
            height: gate.wide ? Math.max(hero.height, formColumn.height) : hero.height + gate.gap + formColumn.height

            LoginHero {
                id: hero
                width: gate.columnWidth
                icon: gate.icon
            }
            Column {
                id: formColumn
                x: gate.wide ? gate.columnWidth + gate.gap : 0
                y: gate.wide ? 0 : hero.height + gate.gap
                width: gate.columnWidth
                spacing: 16

                Panel {
                    width: parent.width
                    Column {
                        width: parent.width
                        spacing: 14
                        AccountForm {
                            width: parent.width
                            cloud: root.cloud
                        }
                        Rectangle {
                            objectName: "message"
                            visible: gate.message !== ""
                            width: parent.width
                            height: message.implicitHeight + 22
                            radius: 9
                            color: Theme.mapping.surface(Theme.sectionSurface)
                            Accessible.role: Accessible.AlertMessage
                            Accessible.name: gate.message
                            AppearanceText {
                                id: message
                                x: 11
                                y: 11
                                width: parent.width - 22
                                wrapMode: Text.Wrap
                                text: gate.message
                                style: TS.sf(TS.Footnote)
                            }
                        }
                    }
                }
                Legal.LegalLinks {
                    width: parent.width
                    cloud: root.cloud
                }
            }
        }
    }
}
