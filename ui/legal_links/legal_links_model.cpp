/*
 * Builds the addresses of a fixed table of legal pages from the service client's default origin
 * and opens them through the client's URL opener. An index into that table links titles, addresses
 * and open requests. Separately, it wraps a row of items into lines and hands their positions to
 * the view.
 */
#include "ui/legal_links/legal_links_model.h"

#include "platform/debug_log.h"

#include <exception>
#include <limits>

namespace korvelin {

FlowPlacement flowPlacement(double available, const QList<QSizeF>& sizes, double spacing, double lineSpacing)
{
    FlowPlacement placement;
    double x = 0;
    double lineTop = 0;
    double lineHeight = 0;
    bool lineEmpty = true;
    for (const QSizeF& size : sizes) {
        // With 100 available and a spacing of 10, widths 60 and 30 fill the line exactly and a
        // following 20 wraps. The first item of a line is placed without this test, so one that is
        // too wide gets its own line and the reported width exceeds the available one.
        if (!lineEmpty && x + spacing + size.width() > available) {
            lineTop += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
            lineEmpty = true;
        }
        if (!lineEmpty)
            x += spacing;
        placement.positions.append(QPointF(x, lineTop));
        x += size.width();
        lineHeight = qMax(lineHeight, size.height());
        lineEmpty = false;
        placement.size.setWidth(qMax(placement.size.width(), x));
    }
    placement.size.setHeight(sizes.isEmpty() ? 0 : lineTop + lineHeight);
    return placement;
}

LegalLinksModel::LegalLinksModel(QObject* parent)
    : QObject(parent)
{ }

const QList<LegalLink>& LegalLinksModel::links()
{
    // An entry's position is the index that addressOf and open take, and titles() keeps the same
    // order.
    static const QList<LegalLink> table {
        {QStringLiteral("Datenschutz"), QStringLiteral("datenschutz")},
        {QStringLiteral("Impressum"), QStringLiteral("impressum")},
    };
    return table;
}

QUrl LegalLinksModel::address(const QString& origin, const QString& slug)
{
    const QUrl parsed(origin);
    QUrl page;
    page.setScheme(parsed.scheme());
    page.setHost(parsed.host());
    // An origin without a port gives -1, which leaves the page's port unset as well. Path and
    // query of the origin are not carried over.
    page.setPort(parsed.port());
    page.setPath(u'/' + slug);
    return page;
}

void LegalLinksModel::setCloud(Cloud* cloud)
{
    if (m_cloud == cloud)
        return;
    m_cloud = cloud;
    emit cloudChanged();
}

QStringList LegalLinksModel::titles() const
{
    QStringList result;
    for (const LegalLink& link : links())
        result.append(link.title);
    return result;
}

QUrl LegalLinksModel::addressOf(int index) const
{
    if (!m_cloud || index < 0 || index >= links().size())
        return {};
    return address(m_cloud->defaultOrigin(), links().at(index).slug);
}

void LegalLinksModel::open(int index)
{
    const QUrl page = addressOf(index);
    // A missing client or an index outside the table ends here without an alert. Past this point
    // the client is set and the index is valid.
    if (page.isEmpty())
        return;
    bool opened = false;
    try {
        // An exception leaves `opened` false, so it is logged and then reported like a refusal by
        // the opener.
        opened = m_cloud->urlOpener().open(page);
    } catch (const std::exception& error) {
        qCWarning(lcPlatform) << "Opening a legal page failed:" << error.what();
    }
    if (!opened)
        emit openFailed(links().at(index).title,
                        QStringLiteral("Die Seite konnte nicht geöffnet werden.\n") + page.toString());
}

QVariantMap LegalLinksModel::place(double available, const QVariantList& sizes) const
{
    QList<QSizeF> items;
    items.reserve(sizes.size());
    for (const QVariant& size : sizes)
        items.append(size.toSizeF());
    // Without a positive width the row counts as unbounded, so nothing wraps; the positions come
    // back in the order of the sizes.
    const FlowPlacement placement = flowPlacement(available > 0 ? available : std::numeric_limits<double>::infinity(),
                                                  items, spacing(), lineSpacing());
    QVariantList positions;
    for (const QPointF& position : placement.positions)
        positions.append(position);
    return {{QStringLiteral("positions"), positions},
            {QStringLiteral("width"), placement.size.width()},
            {QStringLiteral("height"), placement.size.height()}};
}

} // namespace korvelin
