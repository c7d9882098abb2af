import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Layout
import Korvelin.Components
import Korvelin.Components.Core

// Every component once, for the rendered pictures of each profile.
T.Control {
    id: root

    property int profile: Theme.Korvelin
    width: 960
    height: 760
    background: Rectangle { color: Theme.canvas }
    palette.windowText: Theme.canvasText
    font: TS.sf(TS.Body).font

    Binding { target: Theme; property: "profile"; value: root.profile }
    // Animations would be caught half-way.
    Binding { target: Motion; property: "reduced"; value: true }

    readonly property bool overlaysOpened: Routes.top !== null && Routes.top.opened
    readonly property bool overlaysGone: Dialogs.showing === 0

    // Opens the overlays for their pictures: a menu, or a sheet under an alert.
    function showMenu() { picker.openMenu() }
    function showSheetAndAlert() {
        Dialogs.presentSheet(root, sheetContent, { idealHeight: 420 })
        Dialogs.showConfirmationDialog(root, [{ title: "Entfernen", destructive: true, handler: () => {} }],
                                       "Auto entfernen?", "Die Setups gehen verloren.")
    }
    function closeAll() {
        while (Routes.depth > 0)
            Routes.closeTop()
    }

    Component {
        id: sheetContent
        SheetScaffold {
            title: "Auto bearbeiten"
            cancelTitle: "Abbrechen"
            confirmTitle: "Sichern"
            confirmEnabled: false
            Column {
                x: 20; y: 16
                spacing: 10
                STextField { width: 300; text: "Porsche 911 RSR"; placeholder: "Bezeichnung" }
                SToggle { title: "Foto verwenden"; value: true }
            }
        }
    }

    Row {
        x: 20; y: 20
        spacing: 20

        Column {
            width: 440
            spacing: 14

            PageTitle { width: parent.width; title: "Garage"; subtitle: "Autos und Setups"; symbol: "car.side" }
            FlowHeader { width: parent.width; title: "Strecke wählen"; subtitle: "Wo wird gefahren?"; symbol: "map"; step: 2; count: 4 }
            Row {
                spacing: 10
                RaceButton { prominent: true; SLabel { text: "Start"; symbol: "play.fill"; maxLines: 1 } }
                RaceButton { AppearanceText { text: "Pause" } }
                RaceButton { destructive: true; AppearanceText { text: "Abbrechen" } }
                RaceButton { enabled: false; AppearanceText { text: "Aus" } }
            }
            Row {
                spacing: 10
                PitWallAction {
                    color: "#CFFC45"
                    Item { width: 120; height: 44; AppearanceText { anchors.centerIn: parent; text: "Tanken" } }
                }
                LinkButton { AppearanceText { text: "Mehr erfahren" } }
                MacButton { title: "Abbrechen" }
                MacButton { title: "Sichern"; prominent: true }
            }
            SSection {
                width: parent.width
                title: "Rennen"
                LabeledContent { label: "Runden"; valueText: "25" }
                SToggle { title: "Tankmodus"; value: true }
                SToggle { title: "Boxengasse"; value: false }
                SStepper { label: "Ziel"; value: 25; minimum: 1; maximum: 250 }
            }
            SSegmented {
                width: parent.width
                selected: true
                options: [{ value: false, title: "Ergebnisse" }, { value: true, title: "Statistik" }, { value: 3, title: "Runden", symbol: "list.number" }]
            }
            SPicker {
                id: picker
                width: parent.width
                title: "Strecke"
                selected: 1
                options: [{ value: 1, title: "Hausstrecke", subtitle: "12,4 m", symbol: "map.fill", colour: "#4DE6FF" },
                          { value: 2, title: "Wohnzimmer", symbol: "house.fill" },
                          { value: 3, title: "Vereinsbahn", subtitle: "Von Uli", symbol: "person.2" }]
            }
            STextField { width: parent.width; text: "Korvelin GT3"; placeholder: "Name" }
            STextField { width: parent.width; text: "geheim"; secure: true; placeholder: "Passwort" }
        }

        Column {
            width: 460
            spacing: 14

            Panel {
                width: parent.width
                Column {
                    spacing: 10
                    Row {
                        spacing: 24
                        TimingReadout { caption: "Letzte Runde"; value: Display.time(8345); unit: "s"; size: 28 }
                        TimingReadout { caption: "Tempo"; value: "—"; unit: "km/h"; size: 28; color: "#4DE6FF" }
                    }
                    Row {
                        spacing: 8
                        RacePhaseBadge { phase: RacePhase.Running }
                        RacePhaseBadge { phase: RacePhase.Paused }
                        RacePhaseBadge { phase: RacePhase.Finishing }
                    }
                }
            }
            Row {
                spacing: 10
                Repeater {
                    model: ["flag.checkered", "car.side", "car.2", "stopwatch", "fuelpump.fill", "trophy", "gearshape", "eye.slash", "unknown.name"]
                    SfIcon { required property string modelData; name: modelData; size: 20; color: "#CFFC45" }
                }
            }
            Row {
                spacing: 10
                SfIcon { name: "bolt.circle"; size: 20; weight: 200 }
                SfIcon { name: "bolt.circle"; size: 20; weight: 400 }
                SfIcon { name: "bolt.circle"; size: 20; weight: 800 }
                CarChoiceThumbnail {}
                SText { width: 120; text: "Sehr lange Fahrzeugbezeichnung"; minScale: 0.75; style: TS.sf(TS.Body, { weight: 600 }) }
            }
            SDivider { width: parent.width }
            ChoiceText { width: parent.width; title: "Porsche 911 RSR"; subtitle: "1:32 · 30371 · Von Uli" }
            ViewThatFits {
                width: parent.width
                Row { spacing: 8; Repeater { model: 3; RaceButton { required property int index; AppearanceText { text: "Aktion " + (index + 1) } } } }
                Column { spacing: 8; Repeater { model: 3; RaceButton { required property int index; AppearanceText { text: "Aktion " + (index + 1) } } } }
            }
            ContentUnavailable { width: parent.width; title: "Keine Rennen"; symbol: "flag.checkered"; message: "Starte ein Rennen, um es hier zu sehen."; minHeight: 175 }
        }
    }
}
