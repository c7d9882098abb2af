import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.AuthMethods

// The password sign-in and registration form. It holds only what the user types;
// the outcome shows as the service client's message wherever the form is placed.
ColumnLayout {
    id: root

    required property Cloud cloud

    spacing: 12

    AccountFormModel {
        id: form
        cloud: root.cloud
    }

    component Field: ColumnLayout {
        id: field

        property string caption
        property string text
        property bool secure: false
        property int keyboard: -1
        signal edited(string text)
        signal submitted()

        Layout.fillWidth: true
        spacing: 5

        AppearanceText {
            Layout.fillWidth: true
            text: field.caption
            style: TS.sf(TS.Footnote, { weight: 600, color: Theme.textMuted })
        }
        STextField {
            objectName: field.objectName + "Input"
            Layout.fillWidth: true
            placeholder: field.caption
            text: field.text
            secure: field.secure
            keyboard: field.keyboard
            enabled: field.enabled
            onEdited: value => field.edited(value)
            onSubmitted: field.submitted()
        }
    }

    component Note: AppearanceText {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        style: TS.sf(TS.Footnote, { color: Theme.textMuted })
    }

    SSegmented {
        objectName: "mode"
        Layout.fillWidth: true
        options: [{ value: false, title: "Anmelden" }, { value: true, title: "Registrieren" }]
        selected: form.registering
        enabled: !form.busy
        onActivated: value => form.registering = value
    }

    Field {
        objectName: "identifier"
        visible: !form.registering
        caption: "E-Mail oder Benutzername"
        text: form.identifier
        enabled: !form.busy
        onEdited: value => form.identifier = value
    }
    Field {
        objectName: "firstName"
        visible: form.registering
        caption: "Vorname"
        text: form.firstName
        enabled: !form.busy
        onEdited: value => form.firstName = value
    }
    Field {
        objectName: "lastName"
        visible: form.registering
        caption: "Nachname"
        text: form.lastName
        enabled: !form.busy
        onEdited: value => form.lastName = value
    }
    Field {
        objectName: "email"
        visible: form.registering
        caption: "E-Mail"
        keyboard: Qt.ImhEmailCharactersOnly
        text: form.email
        enabled: !form.busy
        onEdited: value => form.email = value
    }
    Note {
        visible: form.registering
        text: "Dein Benutzername entsteht aus Vor- und Nachname."
    }
    Field {
        objectName: "password"
        caption: "Passwort"
        secure: true
        text: form.password
        enabled: !form.busy
        onEdited: value => form.password = value
        onSubmitted: form.submit()
    }
    Note {
        visible: form.registering
        text: "Mindestens 12 Zeichen."
    }

    RaceButton {
        id: submit
        objectName: "submit"
        prominent: true
        expand: true
        enabled: form.canSubmit
        onActivated: form.submit()
        Accessible.name: form.busy ? "" : form.submitTitle

        SProgress {
            visible: form.busy
        }
        SLabel {
            visible: !form.busy
            width: Math.min(implicitWidth, submit.availableWidth)
            text: form.submitTitle
            symbol: "arrow.right"
            maxLines: 2
        }
    }
}
