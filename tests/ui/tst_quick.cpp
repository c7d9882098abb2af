// Qt Quick tests of the components, run offscreen on the software scene graph.
#include <QQmlEngine>
#include <QtQuickTest>

#include "ui/qml_plugins.h"

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

QUICK_TEST_MAIN_WITH_SETUP(korvelin_ui, Setup)
#include "tst_quick.moc"
