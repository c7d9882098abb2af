import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.WelcomeTour

// The welcome tour in front of the signed-in app: an indicator while the consent is
// looked up, the five pages while it is missing, `content` once it is given.
Item {
    id: root

    required property RaceStore store
    required property Cloud cloud
    required property string accountId
    property string tourSession
    // What the tour gives way to.
    property Component content
    // The legal links shown on the privacy page.
    property Component legalLinks

    readonly property alias model: tour

    WelcomeTourModel {
        id: tour
        store: root.store
        cloud: root.cloud
        accountId: root.accountId
        tourSession: root.tourSession
    }

    SProgress {
        anchors.centerIn: parent
        visible: tour.consent === WelcomeTourModel.Unknown
    }

    Loader {
        anchors.fill: parent
        active: tour.consent === WelcomeTourModel.Given
        sourceComponent: root.content
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        visible: tour.consent === WelcomeTourModel.Missing
        contentWidth: width
        contentHeight: Math.max(height, panel.implicitHeight + 40)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Panel {
            id: panel
            width: Math.min(520, scroller.width - 40)
            x: (scroller.width - width) / 2
            y: Math.max(20, (scroller.height - implicitHeight) / 2)

            ColumnLayout {
                width: parent.width
                spacing: 18

                AppearanceText {
                    objectName: "tourHeader"
                    Layout.fillWidth: true
                    text: tour.header
                    style: TS.sf(TS.Callout, { color: "#B5C4D4" })
                }

                Row {
                    id: bars
                    Layout.fillWidth: true
                    spacing: 5
                    Accessible.ignored: true
                    Repeater {
                        model: tour.pageCount
                        Rectangle {
                            required property int index
                            width: (bars.width - (tour.pageCount - 1) * bars.spacing) / tour.pageCount
                            height: 4
                            radius: 4
                            color: tour.barColor(index, tour.page, Theme.light)
                        }
                    }
                }

                // The page's heading; the old one fades out as the new one fades in.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: sizer.implicitHeight
                    // Measures the current heading; never drawn.
                    PageTitle {
                        id: sizer
                        width: parent.width
                        visible: false
                        title: tour.title
                        symbol: tour.symbol
                    }
                    Repeater {
                        id: titles
                        model: tour.pageCount
                        PageTitle {
                            required property int index
                            readonly property bool current: index === tour.page
                            width: parent.width
                            title: tour.pageTitle(index)
                            symbol: tour.pageSymbol(index)
                            opacity: current ? 1 : 0
                            visible: opacity > 0
                            Behavior on opacity { NumberAnimation { duration: Motion.duration(180) } }
                        }
                    }
                }

                AppearanceText {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: tour.text
                    style: TS.sf(TS.Body, { color: "#EAF1F8" })
                }

                Loader {
                    Layout.fillWidth: true
                    active: tour.lastPage && root.legalLinks !== null
                    visible: active
                    sourceComponent: root.legalLinks
                }

                SToggle {
                    objectName: "consentToggle"
                    Layout.fillWidth: true
                    visible: tour.lastPage
                    title: "Ich stimme den Datenschutzbedingungen zu."
                    value: tour.agreed
                    onToggled: on => tour.agreed = on
                }

                AppearanceText {
                    objectName: "tourError"
                    Layout.fillWidth: true
                    visible: tour.error !== ""
                    wrapMode: Text.Wrap
                    text: tour.error
                }

                RaceButtonLabel {
                    objectName: "tourPrimary"
                    Layout.fillWidth: true
                    prominent: true
                    text: tour.primaryText
                    enabled: tour.primaryEnabled
                    onActivated: tour.proceed()
                }

                RaceButtonLabel {
                    Layout.fillWidth: true
                    visible: tour.backShown
                    text: "Zurück"
                    enabled: tour.secondaryEnabled
                    onActivated: tour.back()
                }

                RaceButtonLabel {
                    Layout.fillWidth: true
                    visible: tour.lastPage
                    text: "Abmelden"
                    enabled: tour.secondaryEnabled
                    onActivated: tour.logOut()
                }
            }
        }
    }
}
