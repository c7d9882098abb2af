#pragma once
// The loader's tyre as a painted item (QPainter, so the software scene graph
// draws it too). QML drives `phase`; the colours follow the appearance profile.

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

class TireItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double phase READ phase WRITE setPhase NOTIFY phaseChanged)
    // A Theme.profile value.
    Q_PROPERTY(int profile READ profile WRITE setProfile NOTIFY profileChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY profileChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY profileChanged)
    Q_PROPERTY(int turnMilliseconds READ turnMilliseconds CONSTANT)

public:
    explicit TireItem(QQuickItem* parent = nullptr);

    double phase() const { return m_phase; }
    void setPhase(double phase);
    int profile() const { return m_profile; }
    void setProfile(int profile);
    QColor accent() const;
    QColor ink() const;
    static int turnMilliseconds();

    void paint(QPainter* painter) override;

signals:
    void phaseChanged();
    void profileChanged();

private:
    double m_phase = 0;
    int m_profile = 0;
};

} // namespace korvelin
