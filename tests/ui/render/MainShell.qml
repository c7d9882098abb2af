import Korvelin.MainScreen

// The signed-in app's frame as the app's root shows it: imported by its module's name.
MainScreen { }
