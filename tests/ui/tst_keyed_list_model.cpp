/*
 * Fills a small keyed model through setItems, hands it a second list and counts the row signals
 * this raises, so that new contents reach a view as inserts, removes, moves and value changes
 * rather than as a reset. Lists are written as short texts that a helper parses into rows. The key
 * is the id alone, while equality also covers the value, so the same id with another value is a
 * changed row. A second test holds persistent indexes across a refill.
 */
#include "ui/models/keyed_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace korvelin;

namespace {

struct Row {
    QString id;
    int value = 0;
    friend bool operator==(const Row&, const Row&) = default;
};

struct RowKey {
    QString operator()(const Row& row) const { return row.id; }
};

class Rows final : public KeyedListModel<Row, RowKey> {
public:
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        return at(index.row()).id;
    }
};

// "a1 b2": rows a and b with the values 1 and 2.
QList<Row> rows(const QString& text)
{
    QList<Row> list;
    // The key is one character and the rest is the number, so "c12" gives key c and value 12; a
    // word without digits gets the value 0. An empty text gives an empty list.
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts))
        list.append(Row {word.left(1), word.mid(1).toInt()});
    return list;
}

} // namespace

class TestKeyedListModel : public QObject {
    Q_OBJECT

private slots:
    void appliesByDifference_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        QTest::newRow("first fill") << ""
                                    << "a1 b1 c1" << 3 << 0 << 0 << 0;
        QTest::newRow("nothing changes") << "a1 b1"
                                         << "a1 b1" << 0 << 0 << 0 << 0;
        QTest::newRow("one value") << "a1 b1 c1"
                                   << "a1 b2 c1" << 0 << 0 << 0 << 1;
        QTest::newRow("insert in front") << "b1 c1"
                                         << "a1 b1 c1" << 1 << 0 << 0 << 0;
        QTest::newRow("remove in the middle") << "a1 b1 c1"
                                              << "a1 c1" << 0 << 1 << 0 << 0;
        QTest::newRow("overtake") << "a1 b1 c1"
                                  << "a1 c2 b1" << 0 << 0 << 1 << 1;
        // Three moves are enough for four rows: d, c and b each go in front of a, which can stay.
        QTest::newRow("reverse") << "a1 b1 c1 d1"
                                 << "d1 c1 b1 a1" << 0 << 0 << 3 << 0;
        QTest::newRow("all new") << "a1 b1"
                                 << "c1 d1" << 2 << 2 << 0 << 0;
        // c goes and e comes; a, b, d become d, b, a with two moves, and d's value turns from 1 to
        // 2.
        QTest::newRow("everything at once") << "a1 b1 c1 d1"
                                            << "e1 d2 b1 a1" << 1 << 1 << 2 << 1;
        // Equal keys pair up in order: a1 stays as it is, the second a turns from 2 to 3, and b
        // moves to the front.
        QTest::newRow("repeated keys") << "a1 a2 b1"
                                       << "b1 a1 a3" << 0 << 0 << 1 << 1;
        QTest::newRow("empty again") << "a1 b1"
                                     << "" << 0 << 2 << 0 << 0;
    }

    void appliesByDifference()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        Rows model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setItems(rows(before));

        // The spies start after the first fill, so they count the second setItems alone.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        model.setItems(rows(after));

        QCOMPARE(model.items(), rows(after));
        QTEST(int(inserted.count()), "inserted");
        QTEST(int(removed.count()), "removed");
        QTEST(int(moved.count()), "moved");
        QTEST(int(changed.count()), "changed");
        QCOMPARE(reset.count(), 0);
        QCOMPARE(layout.count(), 0);
    }

    // A row that moves keeps its identity: an index held on it follows it.
    void rowsKeepTheirIdentity()
    {
        Rows model;
        model.setItems(rows("a1 b1 c1"));
        const QPersistentModelIndex c = model.index(2);
        const QPersistentModelIndex a = model.index(0);
        // b goes and x comes, while c and a survive: c moves from row 2 to row 0 and a ends on row
        // 2.
        model.setItems(rows("c5 x1 a1"));
        QCOMPARE(c.row(), 0);
        QCOMPARE(c.data().toString(), QStringLiteral("c"));
        QCOMPARE(a.row(), 2);
        QCOMPARE(model.at(0).value, 5);
    }
};

QTEST_GUILESS_MAIN(TestKeyedListModel)
#include "tst_keyed_list_model.moc"
