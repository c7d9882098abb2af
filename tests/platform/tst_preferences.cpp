/*
 * Runs the same checks on four preference stores: in memory and in an INI file, each in a
 * synchronous and an asynchronous form. make() builds a store by name, and Awaited wraps the
 * asynchronous ones by blocking on each task, so the shared test sees a plain Preferences. Further
 * tests cover what a settings file keeps, how hand-written values are read and how errors come out
 * of a task.
 */
#include "platform/preferences.h"

#include <QtTest>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <exception>
#include <memory>
#include <type_traits>

using namespace korvelin::platform;

namespace {

// The task's result, or its exception rethrown (QCoro::waitFor would wait forever on a throw).
template <class T>
T awaited(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        // The wrapper catches the exception, so the task given to waitFor() ends normally. The
        // lambda captures nothing because its closure is a temporary; parameters live in the
        // coroutine frame, and the pointers stay valid while waitFor() blocks.
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr* e) -> QCoro::Task<> {
            try {
                co_await t;
            } catch (...) {
                *e = std::current_exception();
            }
        }(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        // Starts empty, so T needs no default constructor. When T is itself an optional, an empty
        // answer still fills the outer one.
        std::optional<T> value;
        QCoro::waitFor([](QCoro::Task<T> t, std::optional<T>* v, std::exception_ptr* e) -> QCoro::Task<> {
            try {
                *v = co_await t;
            } catch (...) {
                *e = std::current_exception();
            }
        }(std::move(task), &value, &error));
        if (error)
            std::rethrow_exception(error);
        // Reached only when the task did not throw, so the value is set.
        return std::move(*value);
    }
}

// Answers an async store's tasks synchronously, so one table covers all four stores.
class Awaited final : public Preferences {
public:
    // Keeps a plain pointer without owning the store, which must outlive this adapter.
    explicit Awaited(AsyncPreferences& store)
        : m_store(&store)
    { }
    std::optional<QString> text(const QString& key) const override { return awaited(m_store->text(key)); }
    void setText(const QString& key, const QString& value) override { awaited(m_store->setText(key, value)); }
    std::optional<bool> flag(const QString& key) const override { return awaited(m_store->flag(key)); }
    void setFlag(const QString& key, bool value) override { awaited(m_store->setFlag(key, value)); }
    void remove(const QString& key) override { awaited(m_store->remove(key)); }

private:
    AsyncPreferences* m_store;
};

struct Subject {
    // Declared before the store because members are destroyed in reverse order: an Awaited must go
    // before the object it points to. Stays null for the synchronous kinds.
    std::unique_ptr<AsyncPreferences> async;
    std::unique_ptr<Preferences> store;
};

} // namespace

class TestPreferences : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString iniPath(const QString& name) const { return m_dir.filePath(name + QStringLiteral(".ini")); }

    // A name that matches none of the first three gives the asynchronous settings store. The two
    // settings kinds use files named after the kind, so their rows do not see each other's values.
    Subject make(const QString& kind)
    {
        Subject subject;
        if (kind == QLatin1String("memory"))
            subject.store = std::make_unique<MemoryPreferences>();
        else if (kind == QLatin1String("settings"))
            subject.store = std::make_unique<SettingsPreferences>(iniPath(kind));
        else if (kind == QLatin1String("memory async"))
            subject.async = std::make_unique<MemoryAsyncPreferences>();
        else
            subject.async = std::make_unique<SettingsAsyncPreferences>(iniPath(kind));
        // Both parts are returned together, since the adapter is useless without the store behind
        // it.
        if (subject.async)
            subject.store = std::make_unique<Awaited>(*subject.async);
        return subject;
    }

private slots:
    // Runs before the other tests; if it fails, QTest skips them, as they would have no folder for
    // their files.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void storesAnswerAlike_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"memory", "settings", "memory async", "settings async"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    void storesAnswerAlike()
    {
        QFETCH(QString, kind);
        const Subject subject = make(kind);
        Preferences& prefs = *subject.store;

        // A missing key gives nullopt, not an empty text or false, so a caller can tell "not set"
        // from a stored value.
        QCOMPARE(prefs.text("Korvelin.Backend"), std::nullopt);
        QCOMPARE(prefs.flag("Korvelin.Muted"), std::nullopt);

        prefs.setText("Korvelin.Backend", QStringLiteral("https://127.0.0.1:8443/Überholspur"));
        QCOMPARE(prefs.text("Korvelin.Backend"), QStringLiteral("https://127.0.0.1:8443/Überholspur"));
        QCOMPARE(prefs.flag("Korvelin.Backend"), std::nullopt); // text where a flag is asked

        prefs.setFlag("Korvelin.Muted", true);
        QCOMPARE(prefs.flag("Korvelin.Muted"), true);
        // A flag is stored as the text "true" and can be read back as such.
        QCOMPARE(prefs.text("Korvelin.Muted"), QStringLiteral("true"));
        prefs.setFlag("Korvelin.Muted", false);
        QCOMPARE(prefs.flag("Korvelin.Muted"), false);

        // Flags are text underneath, in every store.
        prefs.setText("Korvelin.Muted", QStringLiteral("true"));
        QCOMPARE(prefs.flag("Korvelin.Muted"), true);

        // An empty text counts as stored and must not read back as missing.
        prefs.setText("welcome.session.v1", QString());
        QCOMPARE(prefs.text("welcome.session.v1"), QString());

        prefs.remove("Korvelin.Backend");
        // Removing a key that was never stored is not an error.
        prefs.remove("never.stored");
        QCOMPARE(prefs.text("Korvelin.Backend"), std::nullopt);
        QCOMPARE(prefs.flag("Korvelin.Muted"), true);
    }

    void settingsKeepValuesInTheFile()
    {
        const QString path = iniPath("kept");
        {
            SettingsPreferences prefs(path);
            prefs.setText("appearanceProfile", QStringLiteral("Nacht"));
            prefs.setFlag("Korvelin.Muted", true);
        }
        // The first store is destroyed before this one opens the same path, so the values have to
        // be in the file by then.
        const SettingsPreferences again(path);
        QCOMPARE(again.text("appearanceProfile"), QStringLiteral("Nacht"));
        QCOMPARE(again.flag("Korvelin.Muted"), true);
    }

    void settingsReadAHandWrittenFile()
    {
        const QString path = iniPath("hand");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Unquoted, "a, b" is read by QSettings as a list of strings, not as one text.
        file.write("[General]\nmuted=false\nshouting=TRUE\nlist=a, b\n");
        file.close();

        const SettingsPreferences prefs(path);
        QCOMPARE(prefs.flag("muted"), false);
        // Only the exact lower-case word counts as a flag; TRUE remains readable as text.
        QCOMPARE(prefs.flag("shouting"), std::nullopt);
        QCOMPARE(prefs.text("shouting"), QStringLiteral("TRUE"));
        // A list is not a single text, so it is treated as if nothing were stored.
        QCOMPARE(prefs.text("list"), std::nullopt);
    }

    void failingMemoryStoreThrowsFromTheTask()
    {
        MemoryAsyncPreferences prefs;
        awaited(prefs.setText("key", QStringLiteral("value")));
        prefs.setFailing(true);

        auto pending = prefs.text("key"); // the call itself does not throw
        // A task can be moved but not copied, so the pending one is handed over; the error appears
        // when it is awaited.
        QVERIFY_THROWS_EXCEPTION(PreferencesError, awaited(std::move(pending)));
        QVERIFY_THROWS_EXCEPTION(PreferencesError, awaited(prefs.setText("key", QStringLiteral("other"))));
        QVERIFY_THROWS_EXCEPTION(PreferencesError, awaited(prefs.flag("key")));
        QVERIFY_THROWS_EXCEPTION(PreferencesError, awaited(prefs.setFlag("key", true)));
        QVERIFY_THROWS_EXCEPTION(PreferencesError, awaited(prefs.remove("key")));

        prefs.setFailing(false);
        // The old value is still there, so the failed setText() and remove() changed nothing.
        QCOMPARE(awaited(prefs.text("key")), QStringLiteral("value"));
    }

    void unwritableSettingsFileThrows()
    {
        // A regular file where the folder should be: nothing can be written beneath it.
        QFile blocker(m_dir.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SettingsAsyncPreferences prefs(m_dir.filePath("blocker/prefs.ini"));
        // The write has to reach the disk within the task, otherwise the failure would go
        // unnoticed here.
        QVERIFY_THROWS_EXCEPTION(PreferencesError, awaited(prefs.setFlag("Korvelin.Muted", true)));
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
