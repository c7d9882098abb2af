/*
 * Shows the loader's wheel in QML and repaints it when phase or profile changes. A setter stores
 * the value, signals it and calls update(), after which Qt calls paint() with the values then
 * held.
 */
#include "ui/pit_stop_loader/tire_item.h"

#include "ui/pit_stop_loader/tire_drawing.h"

#include <QPainter>

#include <algorithm>

namespace korvelin {

namespace {

// Clamped for the colour choice alone: a profile of -1 is drawn as 0, while m_profile keeps the
// -1.
AppearanceProfile profileOf(int value)
{
    return static_cast<AppearanceProfile>(std::clamp(value, 0, static_cast<int>(AppearanceProfile::white)));
}

} // namespace

TireItem::TireItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    // Without a size set from outside, the drawing appears at scale 1.
    setImplicitSize(loader::designWidth, loader::designHeight);
    setAntialiasing(true);
}

void TireItem::setPhase(double phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged();
    update();
}

void TireItem::setProfile(int profile)
{
    if (profile == m_profile)
        return;
    m_profile = profile;
    emit profileChanged();
    update();
}

QColor TireItem::accent() const
{
    return loader::tireAccent(profileOf(m_profile));
}

QColor TireItem::ink() const
{
    return loader::tireInk(profileOf(m_profile));
}

int TireItem::turnMilliseconds()
{
    return loader::turnMilliseconds;
}

void TireItem::paint(QPainter* painter)
{
    loader::paintTire(*painter, size(), m_phase, accent(), ink());
}

} // namespace korvelin
