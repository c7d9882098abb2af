import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.NewRaceScreen

// The article-number field with the catalogue's suggestions under it. Choosing one
// looks its car up and hands it on through `picked`; layout and bindings only.
Column {
    id: root

    // The service client (a Cloud); none suggests nothing.
    property QtObject cloud: null
    // The looked-up car, as a value to pass on (GhostCarEditorModel.appendPicked takes it).
    signal picked(var car)

    spacing: 6

    RaceArticlePickerModel {
        id: picker
        cloud: root.cloud
        onPicked: car => root.picked(car)
    }

    STextField {
        objectName: "articleField"
        width: root.width
        placeholder: "Auto per Artikelnummer suchen"
        text: picker.query
        onEdited: value => picker.query = value
    }
    Repeater {
        model: picker.suggestions
        delegate: RaceButton {
            id: suggestion

            required property int index
            required property string article
            required property string designation
            required property url image

            width: root.width
            expand: true
            alignment: Qt.AlignLeft
            enabled: !picker.looking
            Accessible.name: designation
            onActivated: picker.pick(index)

            Row {
                spacing: 8
                topPadding: 6
                bottomPadding: 6

                CatalogueThumbnail {
                    width: 54
                    height: 32
                    anchors.verticalCenter: parent.verticalCenter
                    image: suggestion.image
                    placeholder: "car.side"
                }
                ChoiceText {
                    width: suggestion.availableWidth - 62
                    anchors.verticalCenter: parent.verticalCenter
                    title: suggestion.designation
                    subtitle: suggestion.article
                }
            }
        }
    }
    AppearanceText {
        visible: picker.message !== ""
        width: root.width
        wrapMode: Text.Wrap
        text: picker.message
        style: TS.sf(TS.Footnote, { color: Theme.caution })
    }
}
