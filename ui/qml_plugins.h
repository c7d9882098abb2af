#pragma once
// Pulls the design system's static QML plugins into a program. Include it once,
// in the file with main(), and link korvelin_ui; the engine then needs the
// import path "qrc:/qt/qml".

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Korvelin_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_SymbolsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LayoutPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_Components_CorePlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_ComponentsPlugin)
