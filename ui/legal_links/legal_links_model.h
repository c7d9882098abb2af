#pragma once
// The two links to the service's legal pages: their addresses on the service's
// built-in origin, opening one in the system's browser, and the text shown when
// that fails. The row's wrapping is a pure placement rule.

#include "services/cloud/cloud.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

struct LegalLink {
    QString title;
    QString slug;
};

// Items laid out left to right in their order, a new line whenever the next one
// no longer fits beside the previous; lines as high as their highest item.
struct FlowPlacement {
    QList<QPointF> positions;
    QSizeF size;
};
FlowPlacement flowPlacement(double available, const QList<QSizeF>& sizes, double spacing, double lineSpacing);

class LegalLinksModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY cloudChanged REQUIRED)
    Q_PROPERTY(QStringList titles READ titles CONSTANT)
    Q_PROPERTY(double spacing READ spacing CONSTANT)
    Q_PROPERTY(double lineSpacing READ lineSpacing CONSTANT)

public:
    explicit LegalLinksModel(QObject* parent = nullptr);

    static const QList<LegalLink>& links();
    // The page's address: the origin's scheme, host and port with "/" and the slug.
    static QUrl address(const QString& origin, const QString& slug);

    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    QStringList titles() const;
    static double spacing() { return 10; }
    static double lineSpacing() { return 8; }

    // The address of the link at index on the client's built-in origin; empty outside the table.
    Q_INVOKABLE QUrl addressOf(int index) const;
    // Hands the address to the system's browser; reports a failure through openFailed.
    Q_INVOKABLE void open(int index);
    // flowPlacement with the row's spacings, for the view: {positions: [point], width, height}.
    // A width of 0 or less places everything on one line.
    Q_INVOKABLE QVariantMap place(double available, const QVariantList& sizes) const;

signals:
    void cloudChanged();
    // The alert's title and message.
    void openFailed(const QString& title, const QString& message);

private:
    QPointer<Cloud> m_cloud;
};

} // namespace korvelin
