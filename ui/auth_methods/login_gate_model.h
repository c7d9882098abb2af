#pragma once
// The login gate: its two layouts by the available width, the client's message
// under the form, and the app icon for the hero panel.

#include "services/cloud/cloud.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

// The gate's geometry for an available width.
struct LoginGateLayout {
    static constexpr double wideFrom = 820;

    bool wide = false;
    double sideMargin = 0;   // left and right
    double contentWidth = 0; // centred between the margins
    double columnWidth = 0;  // hero and form each
    double gap = 0;          // between hero and form
    double verticalMargin = 24;

    static LoginGateLayout forWidth(double available);
};

class LoginGateModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY cloudChanged REQUIRED)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
    Q_PROPERTY(double sideMargin READ sideMargin NOTIFY layoutChanged)
    Q_PROPERTY(double contentWidth READ contentWidth NOTIFY layoutChanged)
    Q_PROPERTY(double columnWidth READ columnWidth NOTIFY layoutChanged)
    Q_PROPERTY(double gap READ gap NOTIFY layoutChanged)
    Q_PROPERTY(double verticalMargin READ verticalMargin CONSTANT)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QByteArray icon READ icon CONSTANT)

public:
    explicit LoginGateModel(QObject* parent = nullptr);

    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    double availableWidth() const { return m_width; }
    void setAvailableWidth(double width);

    bool wide() const { return m_layout.wide; }
    double sideMargin() const { return m_layout.sideMargin; }
    double contentWidth() const { return m_layout.contentWidth; }
    double columnWidth() const { return m_layout.columnWidth; }
    double gap() const { return m_layout.gap; }
    double verticalMargin() const { return m_layout.verticalMargin; }
    // The client's message; empty when there is none, and then no box shows.
    QString message() const;
    // The bytes of the app icon.
    static QByteArray icon();

signals:
    void cloudChanged();
    void layoutChanged();
    void messageChanged();

private:
    void followMessage();

    QPointer<Cloud> m_cloud;
    QMetaObject::Connection m_subscription;
    double m_width = 0;
    LoginGateLayout m_layout = LoginGateLayout::forWidth(0);
    QString m_messageShown;
};

} // namespace korvelin
