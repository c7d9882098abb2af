#pragma once
// The library's records: drivers, cars with their setups, tracks with their plans.
// Records that compare by content (Setup) have operator==; the others have none
// and are told apart by id.

#include "core/instant.h"
#include "core/sorell_json/json_fwd.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvelin {

class Driver {
public:
    QString id;
    QString name;
    std::int64_t color = 0; // index into the six-colour driver palette

    Driver(QString id, QString name, std::int64_t color);

    Json toJson() const; // literal writer
    static Driver fromJson(const Json& json);
    Driver copy() const { return *this; }
};

class Setup {
public:
    QString id;
    Instant createdAt;
    QString motor;
    QString gearing;
    QString frontTires;
    QString rearTires;
    QString bearings;
    QString chassis;
    QString magnets;
    QString ballast;
    QString decoder;
    QString guide;
    QString notes;

    // A fresh setup: new id, every text empty.
    explicit Setup(Instant createdAt);
    Setup(QString id, Instant createdAt);

    Json toJson() const; // literal writer
    static Setup fromJson(const Json& json);
    Setup copy() const;

    friend bool operator==(const Setup& a, const Setup& b);
};
size_t qHash(const Setup& setup, size_t seed = 0) noexcept;

class Car {
public:
    QString id;
    QString designation;
    QString article;
    QString scale;
    std::optional<QByteArray> photo;
    QList<Setup> setups; // oldest first; the last one is current

    // Without setups the car gets one fresh setup; a given list (even empty) is kept.
    Car(QString designation, QString article, QString scale, std::optional<QString> id = std::nullopt,
        std::optional<QByteArray> photo = std::nullopt, std::optional<QList<Setup>> setups = std::nullopt);

    Json toJson() const; // builder writer
    static Car fromJson(const Json& json);
    Car copy() const;

    // The current setup; a fresh default one (not added) when there is none.
    Setup setup() const;

    // The key under which article numbers are compared.
    static QString articleKey(const QString& text);
};

enum class TrackPieceKind { straight, shortStraight, curve, crossover, controlUnit, overpass };

inline constexpr std::array<std::string_view, 6> trackPieceKindNames {"straight",  "shortStraight", "curve",
                                                                      "crossover", "controlUnit",   "overpass"};

std::string_view nameOf(TrackPieceKind kind);

struct TrackPoint {
    double x = 0;
    double y = 0;

    Json toJson() const; // literal writer
    static TrackPoint fromJson(const Json& json);
};

class TrackPiece {
public:
    QString id;
    TrackPieceKind kind;
    double size;          // metres: length of a straight-type piece, radius of a curve
    std::int64_t degrees; // curve angle; the sign gives the direction of the turn
    QString article;

    // Size, degrees and article come from the kind's defaults.
    explicit TrackPiece(TrackPieceKind kind, std::optional<QString> id = std::nullopt);

    Json toJson() const; // literal writer
    static TrackPiece fromJson(const Json& json);
    TrackPiece copy() const;

    // Metres driven over the piece (the arc length for a curve).
    double length() const;
    // A straight whose article key is the check-lane article.
    bool isCheckLane() const;
};

using Segment = QList<TrackPoint>;

class TrackPlan {
public:
    QList<TrackPiece> pieces; // in the order they were laid
    std::optional<QByteArray> image;
    QList<QList<TrackPoint>> contours;
    std::optional<double> measuredCheckLaneMeters;

    TrackPlan() = default;

    Json toJson() const; // builder writer
    static TrackPlan fromJson(const Json& json);
    TrackPlan copy() const;

    double length() const;
    QList<Segment> segments() const;
    QList<TrackPiece> piecesInDrivingOrder() const;
    QList<TrackPiece> checkLanes() const;
    std::optional<double> checkLaneDistance() const;
};

class Track {
public:
    QString id;
    QString name;
    double meters = 0; // lap length; the constructor stores 0 for negative or non-finite values
    std::optional<TrackPlan> plan;

    Track(QString name, double meters, std::optional<QString> id = std::nullopt,
          std::optional<TrackPlan> plan = std::nullopt);

    Json toJson() const; // builder writer
    static Track fromJson(const Json& json);
    Track copy() const;
};

} // namespace korvelin
