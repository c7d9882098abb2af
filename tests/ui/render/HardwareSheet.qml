import Korvelin.HostScreen

// The track connection sheet as the app shell shows it: imported by its module's name.
HardwareScreen { }
