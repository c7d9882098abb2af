// The static QML plugins of the design system, the screens and the app's root,
// pulled into the app library so that its engine finds every module.
#include "ui/qml_plugins.h"

Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_RoomScreensPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_GuestScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_PitStopLoaderPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_WelcomeTourPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AppUpdatePromptPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_MainScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AppPlugin)
