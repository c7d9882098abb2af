#pragma once
// The drivers stage of the new-race sheet: the line-up of up to six drivers, the driver
// editor, the user search and the ghost cars. The sheet's model owns it and asks it,
// before every forward move, whether an open editor can be committed.

#include "ui/new_race_screen/new_race_types.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

class LineUpModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the new-race sheet's model")

public:
    explicit LineUpModel(QObject* parent = nullptr);
    ~LineUpModel() override;

    // The driver editor is open while a user's or a guest's car and controller are chosen.
    bool editorOpen() const;
    // The open editor's driver may be added: a free controller, and a car for a user or a
    // name for a guest.
    bool canCommitEditor() const;
    // Adds the edited driver and closes the editor; nothing when it cannot be committed.
    void commitEditor();

    const QList<SelectedDriver>& lineup() const { return m_lineup; }
    const QList<Car>& ghostCars() const { return m_ghostCars; }

signals:
    void changed();
    // A failed search sets the sheet's error line, an arriving answer clears it.
    void errorRaised(const QString& text);
    void errorCleared();

private:
    QList<SelectedDriver> m_lineup;
    QList<Car> m_ghostCars;
};

} // namespace korvelin
