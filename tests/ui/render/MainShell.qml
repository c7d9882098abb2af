import QtQuick
import Korvelin.Theme
import Korvelin.MainScreen

// The signed-in app's frame as the app's root shows it: imported by its module's name,
// in the appearance profile the test picks.
MainScreen {
    property int profile: Theme.Korvelin
    onProfileChanged: Theme.profile = profile
}
