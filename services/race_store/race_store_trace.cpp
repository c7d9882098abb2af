// The Bluetooth trace: a bounded log of the frames exchanged with the Control Unit during a
// Control Unit race, stored with the race.
#include "services/race_store/race_store.h"

#include <algorithm>
#include <utility>

namespace korvelin {

namespace {

// Longer frames are cut so that a line stays short however much the adapter sends.
constexpr qsizetype tracedBytes = 64;

QString traceLine(Instant at, const QString& direction, const QByteArray& frame)
{
    const std::int64_t millis = std::chrono::floor<std::chrono::milliseconds>(at).time_since_epoch().count();
    QString line =
        QString::number(millis) + u' ' + direction + u' ' + QString::fromLatin1(frame.left(tracedBytes).toHex(' '));
    if (frame.size() > tracedBytes)
        line += QStringLiteral(" …");
    return line;
}

} // namespace

void RaceStore::logBluetoothFrame(const QString& direction, const QByteArray& frame)
{
    const std::optional<Race>& race = m_library.current;
    if (!race || race->source != TimingSource::controlUnit || hasEnded(race->phase))
        return;
    const Instant at = raceTime();
    if (m_traceLines.size() >= traceCapacity) {
        m_traceLines.removeFirst();
        m_droppedFrames = saturatingAdd(m_droppedFrames, 1);
    }
    m_traceLines.append(traceLine(at, direction, frame));

    if (!m_traceSavedAt)
        m_traceSavedAt = at;
    if (at - *m_traceSavedAt < checkpointInterval)
        return;
    Race copy = race->copy();
    copy.checkpointBluetooth(bluetoothTrace());
    // A failed write keeps the old instant, so the next frame tries again.
    if (setRace(std::move(copy)))
        m_traceSavedAt = at;
}

QString RaceStore::bluetoothTrace() const
{
    return traceHeader + QString::number(m_droppedFrames) + u'\n' + m_traceLines.join(u'\n');
}

void RaceStore::restoreBluetoothTrace(const std::optional<QString>& text)
{
    m_traceLines.clear();
    m_droppedFrames = 0;
    m_traceSavedAt.reset();
    if (!text)
        return;
    QStringList lines = text->split(u'\n');
    const QString header = lines.takeFirst();
    bool ok = false;
    const std::int64_t dropped = header.mid(header.lastIndexOf(u' ') + 1).toLongLong(&ok);
    m_droppedFrames = ok && dropped >= 0 ? dropped : 0;
    // A stored trace longer than the ring keeps its newest lines; the rest count as dropped.
    const qsizetype excess = std::max<qsizetype>(0, lines.size() - traceCapacity);
    m_droppedFrames = saturatingAdd(m_droppedFrames, excess);
    m_traceLines = lines.mid(excess);
}

} // namespace korvelin
