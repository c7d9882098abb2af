// The photo cache of a line-up screen: four lanes, one fetch per car, and a cache that
// may close while its fetches are still out.

#include "services/roster_car_photos/roster_car_photos.h"

#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

using namespace korvelin;

namespace {

const QString owner = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// Fetches that stay open until the test answers them.
class FetchRig {
public:
    struct Call {
        QString owner;
        QString car;
        std::shared_ptr<RosterCarPhotos::PendingPhoto> answer;
    };
    QList<Call> calls;

    FetchRig() = default;
    FetchRig(const FetchRig&) = delete;
    FetchRig& operator=(const FetchRig&) = delete;
    // Answers what is still open, so that no fetch stays suspended for good.
    ~FetchRig()
    {
        const QList<Call> open = calls; // the cache is gone: nothing new starts meanwhile
        for (const Call& call : open)
            call.answer->resolve(std::nullopt);
    }

    RosterCarPhotos::Fetch fetch()
    {
        return [this](QString ownerId, QString carId) { return fetchOne(this, std::move(ownerId), std::move(carId)); };
    }
    QStringList startedCars() const
    {
        QStringList cars;
        for (const Call& call : calls)
            cars.append(call.car);
        return cars;
    }

private:
    static QCoro::Task<std::optional<QByteArray>> fetchOne(FetchRig* rig, QString ownerId, QString carId)
    {
        auto answer = std::make_shared<RosterCarPhotos::PendingPhoto>();
        rig->calls.append({std::move(ownerId), std::move(carId), answer});
        co_return co_await answer->wait();
    }
};

Car carNamed(const QString& id, std::optional<QByteArray> photo = std::nullopt)
{
    return Car(QStringLiteral("Wagen ") + id, QStringLiteral("30950"), QStringLiteral("1:32"), id, std::move(photo));
}

QList<Car> cars(int count)
{
    QList<Car> list;
    for (int i = 1; i <= count; ++i)
        list.append(carNamed(QStringLiteral("car-%1").arg(i)));
    return list;
}

// The outcome of a completed pending photo.
std::optional<QByteArray> outcome(const std::shared_ptr<RosterCarPhotos::PendingPhoto>& pending)
{
    std::optional<QByteArray> value;
    [](std::shared_ptr<RosterCarPhotos::PendingPhoto> result, std::optional<QByteArray>& out) -> QCoro::Task<> {
        out = co_await result->wait();
    }(pending, value);
    return value;
}

} // namespace

class TstRosterCarPhotos : public QObject {
    Q_OBJECT

private slots:
    void fourLanesInTurn()
    {
        FetchRig rig;
        RosterCarPhotos cache(rig.fetch());
        QSignalSpy arrived(&cache, &RosterCarPhotos::photoArrived);
        cache.preload(owner, cars(6));
        QCOMPARE(rig.startedCars(), (QStringList {"car-1", "car-2", "car-3", "car-4"}));
        QCOMPARE(rig.calls.first().owner, owner);

        // Lanes 2 and 3 have nothing behind them; lane 1 holds the sixth car.
        rig.calls[2].answer->resolve(QByteArray("jpeg-3"));
        rig.calls[3].answer->resolve(std::nullopt);
        QCOMPARE(rig.calls.size(), 4);
        rig.calls[1].answer->resolve(QByteArray("jpeg-2"));
        QCOMPARE(rig.startedCars().mid(4), QStringList {"car-6"});

        // A failed fetch gives no photo and does not stop its lane.
        rig.calls[0].answer->fail(std::make_exception_ptr(std::runtime_error("offline")));
        QCOMPARE(rig.startedCars().mid(4), (QStringList {"car-6", "car-5"}));

        QCOMPARE(cache.photo(owner, QStringLiteral("car-2")), QByteArray("jpeg-2"));
        QCOMPARE(cache.photo(owner, QStringLiteral("car-3")), QByteArray("jpeg-3"));
        QCOMPARE(cache.photo(owner, QStringLiteral("car-1")), std::nullopt);
        QCOMPARE(outcome(cache.pending(owner, QStringLiteral("car-1"))), std::nullopt);
        QCOMPARE(arrived.size(), 4);
        QCOMPARE(arrived.last().at(1).toString(), QStringLiteral("car-1"));
        QVERIFY(!cache.pending(owner, QStringLiteral("car-5"))->isSettled());
    }

    void oneFetchPerCarWithoutPhoto()
    {
        FetchRig rig;
        RosterCarPhotos cache(rig.fetch());
        const QList<Car> list {carNamed(QStringLiteral("bare")), carNamed(QStringLiteral("empty"), QByteArray()),
                               carNamed(QStringLiteral("pictured"), QByteArray("jpeg"))};
        cache.preload(owner, list);
        cache.preload(owner, list);
        QCOMPARE(rig.startedCars(), (QStringList {"bare", "empty"}));
        QVERIFY(cache.pending(owner, QStringLiteral("pictured")) == nullptr);
        // Ids are taken as the caller holds them.
        QVERIFY(cache.pending(owner.toLower(), QStringLiteral("bare")) == nullptr);

        // A photo that arrived is not fetched again; another owner's car of that id is.
        rig.calls[0].answer->resolve(QByteArray("jpeg"));
        cache.preload(owner, list);
        cache.preload(QStringLiteral("16FD2706-8BAF-433B-82EB-8C7FADA847DA"), {list[0]});
        QCOMPARE(rig.startedCars(), (QStringList {"bare", "empty", "bare"}));
    }

    void nothingWithoutOwner()
    {
        FetchRig rig;
        RosterCarPhotos cache(rig.fetch());
        cache.preload(std::nullopt, cars(2));
        QVERIFY(rig.calls.isEmpty());
        QVERIFY(cache.pending(QString(), QStringLiteral("car-1")) == nullptr);
    }

    void closedWhilePending()
    {
        FetchRig rig;
        auto cache = std::make_unique<RosterCarPhotos>(rig.fetch());
        cache->preload(owner, cars(6));
        const auto fifth = cache->pending(owner, QStringLiteral("car-5"));
        const auto second = cache->pending(owner, QStringLiteral("car-2"));
        cache.reset();

        // The answers still arrive; what waited in a lane is not fetched any more.
        for (const auto& call : rig.calls)
            call.answer->resolve(QByteArray("jpeg"));
        QCOMPARE(rig.calls.size(), 4);
        QCOMPARE(outcome(second), QByteArray("jpeg"));
        QCOMPARE(outcome(fifth), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstRosterCarPhotos)
#include "tst_roster_car_photos.moc"
