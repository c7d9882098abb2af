/*
 * Drives field tables through writeFields, readFields and equalFields to pin down how C++ records
 * turn into JSON and back. Each record type has one constexpr table, and that same table serves
 * writing and reading, so both directions stay in step. The slots check the order of members, the
 * treatment of absent, null and mistyped values, and which key an error names. Lap sits inside
 * Entry as a list, so its own toJson and fromJson run through the outer table as well.
 */
#include "core/sorell_json/record_fields.h"

#include <QTest>

using namespace korvelin;

namespace {

// A record with one field of each kind that matters: required, optional with a
// default, optional none, none written as null, nested list.
struct Lap {
    std::int64_t millis = 0;
    friend bool operator==(const Lap&, const Lap&) = default;
    Json toJson() const;
    static Lap fromJson(const Json& json);
};

constexpr auto lapFields = std::tuple {field<codec::Int>("millis", &Lap::millis)};

Json Lap::toJson() const
{
    return writeFields(*this, lapFields);
}

Lap Lap::fromJson(const Json& json)
{
    return readFields<Lap>(json, lapFields, "Runde");
}

struct Entry {
    QString id;
    QString name;
    bool flagged = false;
    std::optional<std::int64_t> channel;
    std::optional<QString> note;
    QList<Lap> laps;
};

// The row order is the order of members in the output. channel and note are both std::optional,
// but an empty channel is left out while WhenNone::null makes an empty note appear as null.
constexpr auto entryFields = std::tuple {
    field<codec::Text>("id", &Entry::id),
    field<codec::Text>("name", &Entry::name, optional),
    field<codec::ExactlyTrue>("flagged", &Entry::flagged, optional),
    field<codec::Int>("channel", &Entry::channel, optional),
    field<codec::Text>("note", &Entry::note, optional, WhenNone::null),
    field<codec::ListOf<Lap>>("laps", &Entry::laps, optional),
};

QString written(const Entry& entry)
{
    return QString::fromStdString(encodeJson(writeFields(entry, entryFields)));
}

Entry read(const char* text)
{
    return readFields<Entry>(parseJson(text), entryFields, "Eintrag");
}

} // namespace

class TestRecordFields : public QObject {
    Q_OBJECT

private slots:
    void writesInTableOrder()
    {
        Entry entry;
        entry.id = QStringLiteral("e1");
        entry.name = QStringLiteral("Ada");
        QCOMPARE(written(entry), QStringLiteral(R"({"id":"e1","name":"Ada","flagged":false,"note":null,"laps":[]})"));
        entry.channel = 3;
        entry.note = QStringLiteral("n");
        entry.laps = {Lap {1200}};
        QCOMPARE(written(entry),
                 QStringLiteral(R"({"id":"e1","name":"Ada","flagged":false,"channel":3,"note":"n",)"
                                R"("laps":[{"millis":1200}]})"));
    }

    void readsBackWhatItWrites()
    {
        Entry entry;
        entry.id = QStringLiteral("e1");
        entry.channel = 0;
        entry.laps = {Lap {1}, Lap {2}};
        // No text is involved here: the Json value goes straight back in, so the check covers the
        // field tables without the writer and parser.
        const auto back = readFields<Entry>(writeFields(entry, entryFields), entryFields, "Eintrag");
        QVERIFY(equalFields(back, entry, entryFields));
        Entry other = back;
        // Only the second nested lap differs, 3 against 2, so equalFields has to look inside the
        // list to notice.
        other.laps[1].millis = 3;
        QVERIFY(!equalFields(other, entry, entryFields));
    }

    void readsLeniently()
    {
        // Unknown members are ignored; missing and null optional fields keep their defaults.
        const Entry entry = read(R"({"id":"e1","extra":{"x":1},"name":null,"flagged":"yes","note":null})");
        QCOMPARE(entry.id, QStringLiteral("e1"));
        QCOMPARE(entry.name, QString());
        // ExactlyTrue reads "yes" as false and does not throw, whereas codec::Int refuses the text
        // "3" for channel.
        QVERIFY(!entry.flagged);
        QVERIFY(!entry.channel);
        QVERIFY(!entry.note);
        QVERIFY(entry.laps.isEmpty());
    }

    void refusesBadInput_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("not an object") << "[]"
                                       << "Eintrag";
        QTest::newRow("required missing") << R"({"name":"Ada"})"
                                          << "id";
        QTest::newRow("required null") << R"({"id":null})"
                                       << "id";
        QTest::newRow("required mistyped") << R"({"id":7})"
                                           << "id";
        // Being optional excuses a missing or null channel, not one of the wrong type.
        QTest::newRow("optional mistyped") << R"({"id":"e1","channel":"3"})"
                                           << "channel";
        // The bad value sits in millis, but the message must name laps, the key in the outer
        // record.
        QTest::newRow("nested mistyped") << R"({"id":"e1","laps":[{"millis":"x"}]})"
                                         << "laps";
        QTest::newRow("list element not an object") << R"({"id":"e1","laps":[1]})"
                                                    << "laps";
    }

    void refusesBadInput()
    {
        QFETCH(QString, json);
        QFETCH(QString, error);
        try {
            // The temporary from toUtf8 lives until the end of this statement, which keeps the
            // pointer valid while read parses the text.
            read(json.toUtf8().constData());
            QFAIL("read");
        } catch (const JsonTypeError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestRecordFields)
#include "tst_record_fields.moc"
