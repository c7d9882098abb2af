// The Bluetooth trace: a bounded log of the frames exchanged with the Control Unit during a
// Control Unit race, stored with the race.
#include "services/race_store/bluetooth_trace.h"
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

void BluetoothTrace::append(Instant at, const QString& direction, const QByteArray& frame)
{
    if (m_lines.size() >= capacity) {
        m_lines.removeFirst();
        m_dropped = saturatingAdd(m_dropped, 1);
    }
    m_lines.append(traceLine(at, direction, frame));
}

QString BluetoothTrace::text() const
{
    return header + QString::number(m_dropped) + u'\n' + m_lines.join(u'\n');
}

void BluetoothTrace::restore(const std::optional<QString>& text)
{
    m_lines.clear();
    m_dropped = 0;
    m_savedAt.reset();
    if (!text)
        return;
    QStringList lines = text->split(u'\n');
    const QString first = lines.takeFirst();
    bool ok = false;
    const std::int64_t dropped = first.mid(first.lastIndexOf(u' ') + 1).toLongLong(&ok);
    m_dropped = ok && dropped >= 0 ? dropped : 0;
    // A stored trace longer than the ring keeps its newest lines; the rest count as dropped.
    const qsizetype excess = std::max<qsizetype>(0, lines.size() - capacity);
    m_dropped = saturatingAdd(m_dropped, excess);
    m_lines = lines.mid(excess);
}

bool BluetoothTrace::commitDue(Instant at, std::chrono::microseconds interval)
{
    if (!m_savedAt)
        m_savedAt = at;
    return at - *m_savedAt >= interval;
}

void RaceStore::logBluetoothFrame(const QString& direction, const QByteArray& frame)
{
    const std::optional<Race>& race = m_document.library.current;
    if (!race || race->source != TimingSource::controlUnit || hasEnded(race->phase))
        return;
    const Instant at = raceTime();
    m_trace.append(at, direction, frame);
    if (!m_trace.commitDue(at, checkpointInterval))
        return;
    Race copy = race->copy();
    copy.checkpointBluetooth(m_trace.text());
    // A failed write keeps the old instant, so the next frame tries again.
    if (setRace(std::move(copy)))
        m_trace.committed(at);
}

QString RaceStore::bluetoothTrace() const
{
    return m_trace.text();
}

void RaceStore::restoreBluetoothTrace(const std::optional<QString>& text)
{
    m_trace.restore(text);
}

} // namespace korvelin
