/*
 * Runs LibraryStorage against a real temporary folder and checks the files it leaves there, the
 * texts it returns and the messages of its errors. init() gives each test a new folder and a new
 * storage, so no state passes from one test to the next. Tests for failures first put an obstacle
 * or a damaged file in place, take a snapshot with tree() where nothing may change, and compare it
 * after the call. read, write and backup are called directly; the consent calls return tasks,
 * whose results come through testing::finished.
 */
#include "services/library_storage_io/library_storage.h"
#include "tests/support/fake_tasks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <system_error>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace korvelin;

namespace {

const QString account = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

// What stands in the way of a write. Failures are made by the shape of the tree or a
// file size limit, never by permissions: the tests may run as root.
enum class Obstacle { FolderAtLibraryFile, FileAtAccountFolder, FileSizeLimit };

// Lowers the file size limit for this process; writes beyond it fail with EFBIG
// instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // The old limit and handler are saved for the destructor. The signal is ignored before the
    // limit drops, because the default action of SIGXFSZ ends the process and would take the test
    // run with it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit is lowered. An unprivileged process may raise it again up to the
        // hard limit, but could not undo a lowered hard limit.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit()
    {
        // The limit goes back before the handler does; the other way round, a write in between
        // could still raise a deadly signal.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
};

// The text of the StorageError that the call throws; empty when it throws none.
template <class Call>
QString storageError(Call&& call)
{
    // Catches StorageError only, so an exception of another type leaves the helper and fails the
    // test instead of passing as a message.
    try {
        call();
    } catch (const StorageError& error) {
        return QString::fromStdString(error.what());
    }
    return {};
}

// Creates missing parent folders and replaces an existing file. The QVERIFY macros return from
// this helper only: after a failure here the calling test is marked as failed but runs on.
void put(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that is missing or can't be opened gives the same empty result as an empty file, so
// existence has to be checked separately where it matters.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes the wording of the system error from the library, so the expected messages don't depend on
// the platform's exact text.
QString reason(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

// Keeps only the nine permission bits. A failed stat gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

// Makes the enum usable as a column type in the data tables. The macro has to stand at global
// scope, hence after the namespace is closed.
Q_DECLARE_METATYPE(Obstacle)

class TstLibraryStorage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LibraryStorage> m_storage;

    QString root() const { return m_dir->path() + QStringLiteral("/Korvelin"); }
    QString folder() const { return root() + QStringLiteral("/accounts/") + account.toLower(); }
    QString libraryFile() const { return folder() + QStringLiteral("/garage.json"); }
    QString consentFile() const { return folder() + QStringLiteral("/welcome-v1"); }

    // Every entry below the temporary folder: files with their bytes, folders marked.
    QMap<QString, QByteArray> tree() const
    {
        QMap<QString, QByteArray> entries;
        // Hidden and System are included so that a leftover temporary file with a leading dot, or
        // a broken link, shows up as a difference too.
        QDirIterator it(m_dir->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            entries.insert(QDir(m_dir->path()).relativeFilePath(path),
                           it.fileInfo().isDir() ? QByteArray("<folder>") : bytesOf(path));
        }
        return entries;
    }

    // Sorted by name, which says nothing about the order in which the copies were made.
    QStringList backups() const
    {
        return QDir(folder()).entryList({QStringLiteral("garage-beschaedigt-*")}, QDir::Files, QDir::Name);
    }

    void placeObstacle(Obstacle obstacle)
    {
        switch (obstacle) {
        case Obstacle::FolderAtLibraryFile:
            QVERIFY(QDir().mkpath(libraryFile()));
            break;
        case Obstacle::FileAtAccountFolder:
            put(folder(), "kein Ordner");
            break;
        // Only the old file is placed here. The limit itself is set by the test, around the single
        // write that has to fail.
        case Obstacle::FileSizeLimit: // an older library that must survive
            m_storage->write(account, QStringLiteral("{\"alt\":true}"));
            break;
        }
    }

private slots:
    void init()
    {
        // The new folder exists before the old one is deleted with its contents, so two tests in a
        // row never share a path.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_storage = std::make_unique<LibraryStorage>(root());
    }

    void idsDifferingInCaseShareAFolder()
    {
        m_storage->write(account, QStringLiteral("{\"a\":1}"));
        QCOMPARE(m_storage->read(account.toLower()), QStringLiteral("{\"a\":1}"));
        QCOMPARE(QDir(root() + QStringLiteral("/accounts")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList {account.toLower()});
    }

    // A missing library is no error but std::nullopt, and asking for it must not create a folder,
    // not even the root.
    void neverSavedAccountReadsNone()
    {
        QCOMPARE(m_storage->read(account), std::nullopt);
        QVERIFY(!QFileInfo::exists(root()));
    }

    // The longer previous text would leave a tail behind if the file were overwritten without
    // being cut. The empty text must come back as an empty string and not as "never saved".
    void writeStoresTheTextExactly_data()
    {
        QTest::addColumn<QString>("previous"); // empty: no file before
        QTest::addColumn<QString>("text");
        QTest::newRow("first save") << QString() << QStringLiteral("{\"drivers\":[]}");
        QTest::newRow("replaces a longer file")
            << QStringLiteral("{\"drivers\":[1,2,3,4,5,6,7,8]}") << QStringLiteral("{}");
        QTest::newRow("German and emoji") << QStringLiteral("{}") << QStringLiteral("{\"name\":\"Jürgen Öß – 🏁\"}");
        QTest::newRow("empty text") << QStringLiteral("{}") << QString();
        QTest::newRow("large") << QString() << QString(qsizetype {3} * 1024 * 1024, u'x');
    }
    void writeStoresTheTextExactly()
    {
        QFETCH(QString, previous);
        QFETCH(QString, text);
        if (!previous.isEmpty())
            m_storage->write(account, previous);
        m_storage->write(account, text);
        QCOMPARE(bytesOf(libraryFile()), text.toUtf8());
        QCOMPARE(m_storage->read(account), text);
        // The library file is the only entry, so no temporary file stays behind after a successful
        // write.
        QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {QStringLiteral("garage.json")});
    }

    // The expected messages are only endings, because the path in front of them holds the random
    // name of the temporary folder.
    void failedWriteChangesNothing_data()
    {
        QTest::addColumn<Obstacle>("obstacle");
        QTest::addColumn<QString>("message");
        const QString notWritten = QStringLiteral("/garage.json“ konnte nicht geschrieben werden: ");
        QTest::newRow("folder at the library file") << Obstacle::FolderAtLibraryFile << notWritten + reason(EISDIR);
        QTest::newRow("file at the account folder")
            << Obstacle::FileAtAccountFolder
            << account.toLower() + QStringLiteral("“ konnte nicht angelegt werden: ") + reason(ENOTDIR);
        QTest::newRow("disk full") << Obstacle::FileSizeLimit << notWritten + reason(EFBIG);
    }
    void failedWriteChangesNothing()
    {
        QFETCH(Obstacle, obstacle);
        QFETCH(QString, message);
        placeObstacle(obstacle);
        const QMap<QString, QByteArray> before = tree();

        const QString error = storageError([&] {
            // The limit lives inside the lambda, so it is lifted even when write() throws, before
            // the snapshot is taken and results are printed. The text has 65536 bytes against a
            // limit of 4096, so the write fails partway.
            std::optional<FileSizeLimit> limit;
            if (obstacle == Obstacle::FileSizeLimit)
                limit.emplace(4096);
            m_storage->write(account, QString(qsizetype {64} * 1024, u'y'));
        });
        QVERIFY2(error.endsWith(message), qPrintable(error));
        QCOMPARE(tree(), before);
    }

    // Something unexpected in the path is an error and must not look like an account without a
    // library. backup() reports the same trouble by returning false and doesn't throw.
    void readOfSomethingElseInThePathFails_data()
    {
        QTest::addColumn<Obstacle>("obstacle");
        QTest::newRow("folder at the library file") << Obstacle::FolderAtLibraryFile;
        QTest::newRow("file at the account folder") << Obstacle::FileAtAccountFolder;
    }
    void readOfSomethingElseInThePathFails()
    {
        QFETCH(Obstacle, obstacle);
        placeObstacle(obstacle);
        QVERIFY(
            storageError([&] { m_storage->read(account); }).contains(QStringLiteral("konnte nicht gelesen werden")));
        QVERIFY(!m_storage->backup(account));
    }

    // Invalid UTF-8 has to be refused, not patched with replacement characters. The bad rows hold
    // a byte that UTF-8 never uses, a lead byte without its continuation, a two-byte form of "/"
    // (c0 af) and the surrogate U+D800 (ed a0 80). A byte order mark is valid and stays in the
    // text as U+FEFF.
    void readDecodesStrictly_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        QTest::newRow("umlauts") << QByteArray("{\"n\":\"G\xc3\xbcnther\"}") << true
                                 << QStringLiteral("{\"n\":\"Günther\"}");
        QTest::newRow("byte order mark kept") << QByteArray("\xef\xbb\xbf{}") << true << QStringLiteral("\ufeff{}");
        QTest::newRow("empty") << QByteArray("") << true << QString();
        QTest::newRow("stray byte") << QByteArray("{\"n\":\"\xff\"}") << false << QString();
        QTest::newRow("cut off at the end") << QByteArray("{\"n\":\"G\xc3") << false << QString();
        QTest::newRow("overlong form") << QByteArray("{\"n\":\"\xc0\xaf\"}") << false << QString();
        QTest::newRow("encoded surrogate") << QByteArray("{\"n\":\"\xed\xa0\x80\"}") << false << QString();
    }
    void readDecodesStrictly()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QString, text);
        put(libraryFile(), bytes);
        if (valid) {
            QCOMPARE(m_storage->read(account), text);
        } else {
            QVERIFY(storageError([&] { m_storage->read(account); }).endsWith(QStringLiteral(": kein gültiges UTF-8")));
        }
    }

    void backupWithoutFileGivesFalseAndCreatesNothing()
    {
        QVERIFY(!m_storage->backup(account));
        QCOMPARE(tree(), (QMap<QString, QByteArray> {}));
    }

    // The content is neither valid UTF-8 nor complete JSON, so a backup that decoded it first
    // would fail or alter it. The second call has to add a copy under another name and leave the
    // first one alone.
    void backupsOfAnUnreadableFileAreDistinctByteCopies()
    {
        const QByteArray damaged("{\"drivers\":[\"\xff\xfe\"], \"x\":");
        put(libraryFile(), damaged);
        QVERIFY(!storageError([&] { m_storage->read(account); }).isEmpty());

        QVERIFY(m_storage->backup(account));
        QVERIFY(m_storage->backup(account));
        const QStringList copies = backups();
        QCOMPARE(copies.size(), 2);
        // The name carries a random UUID in upper case: the third group begins with version digit
        // 4, the fourth with 8, 9, A or B.
        const QRegularExpression name(QStringLiteral(
            "^garage-beschaedigt-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.json$"));
        for (const QString& copy : copies) {
            QVERIFY2(name.match(copy).hasMatch(), qPrintable(copy));
            QCOMPARE(bytesOf(folder() + u'/' + copy), damaged);
        }
        QCOMPARE(bytesOf(libraryFile()), damaged);
        QCOMPARE(QDir(folder()).entryList({QStringLiteral("*.tmp")}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // The storage creates the folder and all three files itself here; put() would leave default
    // permissions and spoil the check.
    void filesAreForTheOwnerOnly()
    {
        m_storage->write(account, QStringLiteral("{}"));
        testing::finished(m_storage->saveWelcomeConsent(account));
        QVERIFY(m_storage->backup(account));
        QCOMPARE(modeOf(folder()), 0700);
        QCOMPARE(modeOf(libraryFile()), 0600);
        QCOMPARE(modeOf(consentFile()), 0600);
        QCOMPARE(modeOf(folder() + u'/' + backups().value(0)), 0600);
    }

    // The comparison is exact, without trimming or ignoring case. A null QByteArray means no file
    // at all, while QByteArray("") isn't null and creates an empty one.
    void consentIsTheExactText_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<bool>("given");
        QTest::newRow("accepted") << QByteArray("accepted") << true;
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("line break after") << QByteArray("accepted\n") << false;
        QTest::newRow("space before") << QByteArray(" accepted") << false;
        QTest::newRow("capital") << QByteArray("Accepted") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }
    void consentIsTheExactText()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, given);
        if (!content.isNull())
            put(consentFile(), content);
        QCOMPARE(testing::finished(m_storage->hasWelcomeConsent(account)), given);
    }

    // Starts from content that doesn't count as consent, so the save has to replace the file.
    // Consent is saved under the upper-case id and found under the lower-case one.
    void savedConsentIsGiven()
    {
        put(consentFile(), "accepted\n");
        QVERIFY(!testing::finished(m_storage->hasWelcomeConsent(account.toLower())));
        testing::finished(m_storage->saveWelcomeConsent(account));
        QVERIFY(testing::finished(m_storage->hasWelcomeConsent(account.toLower())));
        QCOMPARE(bytesOf(consentFile()), QByteArray("accepted"));
        QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {QStringLiteral("welcome-v1")});
    }

    // A folder at the consent path makes the save fail, and the unchanged tree shows that no
    // temporary file remains. Asking for consent then throws as well; only a missing or different
    // file content gives false.
    void failedConsentSaveRemovesItsTemporaryFile()
    {
        QVERIFY(QDir().mkpath(consentFile()));
        const QMap<QString, QByteArray> before = tree();
        QVERIFY(storageError([&] {
                    testing::finished(m_storage->saveWelcomeConsent(account));
                }).contains(QStringLiteral("/welcome-v1“ konnte nicht geschrieben werden: ")));
        QCOMPARE(tree(), before);
        QVERIFY(storageError([&] {
                    testing::finished(m_storage->hasWelcomeConsent(account));
                }).contains(QStringLiteral("/welcome-v1“ konnte nicht gelesen werden: ")));
    }

    // The ids would lead out of the account's folder or aren't UUIDs. The last two rows show why a
    // partial check isn't enough: one begins with a valid UUID, the other has the right length of
    // 36 but ends in a separator.
    void accountIdsThatAreNoUuidAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent folder") << QStringLiteral("../x");
        QTest::newRow("empty") << QString();
        QTest::newRow("separator") << QStringLiteral("a/b");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("backslash") << QStringLiteral("3F2504E0\\4F89-41D3-9A0C-0305E82C3301");
        QTest::newRow("uuid and more") << account + QStringLiteral("/../..");
        QTest::newRow("uuid length with separator") << QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C330/");
    }
    void accountIdsThatAreNoUuidAreRefused()
    {
        QFETCH(QString, id);
        // With a real account in place, the final comparison also shows that no refused call
        // touched its library.
        m_storage->write(account, QStringLiteral("{}"));
        const QMap<QString, QByteArray> before = tree();

        const QString refused = QStringLiteral("Ungültige Konto-ID für den lokalen Speicher: „%1“").arg(id);
        QCOMPARE(storageError([&] { m_storage->read(id); }), refused);
        QCOMPARE(storageError([&] { m_storage->write(id, QStringLiteral("{}")); }), refused);
        QVERIFY(!m_storage->backup(id));
        QCOMPARE(storageError([&] { testing::finished(m_storage->hasWelcomeConsent(id)); }), refused);
        QCOMPARE(storageError([&] { testing::finished(m_storage->saveWelcomeConsent(id)); }), refused);
        QCOMPARE(tree(), before);
    }

    // An empty root is an error, unlike a root that merely doesn't exist yet, for which read()
    // gives std::nullopt.
    void withoutSupportFolderNothingIsStored()
    {
        const LibraryStorage storage {QString()};
        QVERIFY(!storageError([&] { storage.read(account); }).isEmpty());
        QVERIFY(!storageError([&] { storage.write(account, QStringLiteral("{}")); }).isEmpty());
        QVERIFY(!storage.backup(account));
    }
};

QTEST_GUILESS_MAIN(TstLibraryStorage)
#include "tst_library_storage.moc"
