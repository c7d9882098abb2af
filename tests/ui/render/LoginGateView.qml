import Korvelin.AuthMethods

// The login gate as the app's root shows it: imported by its module's name.
LoginGate { }
