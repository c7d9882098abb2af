/*
 * Computes the gate's layout from the available width and mirrors the client's message, which is
 * read again when the client is set or its busy flag changes.
 */
#include "ui/auth_methods/login_gate_model.h"

#include <QFile>

#include <algorithm>

namespace korvelin {

// At 820 the layout is wide: 820 - 2 * 32 = 756 of content and two columns of (756 - 24) / 2 =
// 366. At 819 it is narrow, and the 779 left are capped at 480. A width below both margins gives
// 0, not a negative size.
LoginGateLayout LoginGateLayout::forWidth(double available)
{
    LoginGateLayout layout;
    layout.wide = available >= wideFrom;
    layout.sideMargin = layout.wide ? 32 : 20;
    const double widest = layout.wide ? 980 : 480;
    layout.contentWidth = std::clamp(available - 2 * layout.sideMargin, 0.0, widest);
    layout.gap = layout.wide ? 24 : 16;
    layout.columnWidth = layout.wide ? std::max(0.0, (layout.contentWidth - layout.gap) / 2) : layout.contentWidth;
    return layout;
}

LoginGateModel::LoginGateModel(QObject* parent)
    : QObject(parent)
{ }

void LoginGateModel::setCloud(Cloud* cloud)
{
    if (m_cloud == cloud)
        return;
    disconnect(m_subscription);
    m_cloud = cloud;
    if (cloud)
        m_subscription = connect(cloud, &Cloud::busyChanged, this, &LoginGateModel::followMessage);
    emit cloudChanged();
    followMessage();
}

void LoginGateModel::setAvailableWidth(double width)
{
    if (qFuzzyCompare(m_width, width))
        return;
    m_width = width;
    m_layout = LoginGateLayout::forWidth(width);
    emit layoutChanged();
}

QString LoginGateModel::message() const
{
    return m_cloud ? m_cloud->message() : QString();
}

QByteArray LoginGateModel::icon()
{
    QFile file(QStringLiteral(":/korvelin/assets/icon.png"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void LoginGateModel::followMessage()
{
    // Compared with the last shown text, since the busy flag can change while the message stays
    // the same.
    const QString now = message();
    if (now == m_messageShown)
        return;
    m_messageShown = now;
    emit messageChanged();
}

} // namespace korvelin
