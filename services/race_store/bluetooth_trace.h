#pragma once
// The Bluetooth trace of a Control Unit race: a bounded ring of the frames exchanged with
// the Control Unit, one line each, and the text stored with the race.

#include "core/instant.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvelin {

class BluetoothTrace {
public:
    static constexpr qsizetype capacity = 8192;
    static inline const QString header = QStringLiteral("unix-ms direction hex; dropped ");

    // Appends the frame's line: "<unix ms> <TX|RX> <first 64 bytes in hex>[ …]"; the oldest
    // line goes (and counts as dropped) once the ring is full.
    void append(Instant at, const QString& direction, const QByteArray& frame);
    bool isEmpty() const { return m_lines.isEmpty(); }
    // The header with the count of dropped lines, then the ring oldest first.
    QString text() const;
    // Takes a stored trace (none: an empty ring); an oversized one keeps its newest lines.
    void restore(const std::optional<QString>& text);

    // Whether the trace is due to be committed into the race at that instant: the interval
    // has passed since the last commit (or since the first frame after a restore).
    bool commitDue(Instant at, std::chrono::microseconds interval);
    void committed(Instant at) { m_savedAt = at; }

private:
    QStringList m_lines; // oldest first, at most capacity
    std::int64_t m_dropped = 0;
    std::optional<Instant> m_savedAt; // race time of the last commit, none since a restore
};

} // namespace korvelin
