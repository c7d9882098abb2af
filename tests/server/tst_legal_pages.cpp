// The privacy page and the legal notice behind the app's legal links: German HTML
// that a browser shows without loading or running anything else.

#include "tests/server/service_client.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>

using namespace korvelin;
using namespace korvelin::server;

// Fetches each page from a local service and checks status, headers and markup together, since the
// policy header must match the style inside the page.
class LegalPagesTest : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase and shared by the tests, which only send requests that leave
    // nothing behind.
    std::unique_ptr<LocalService> m_local;

private slots:
    void initTestCase() { m_local = std::make_unique<LocalService>(); }

    // Each row gives a path, the exact h1 text and a word the page must contain.
    void pagesForTheBrowser_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("privacy") << QStringLiteral("datenschutz") << QStringLiteral("Datenschutz")
                                 << QStringLiteral("Argon2id");
        QTest::newRow("legal notice") << QStringLiteral("impressum") << QStringLiteral("Impressum")
                                      << QStringLiteral("korvelin-service");
    }
    void pagesForTheBrowser()
    {
        QFETCH(QString, path);
        QFETCH(QString, heading);
        QFETCH(QString, mentions);
        const Answer page = m_local->client().call("GET", path);
        QCOMPARE(page.status, 200);
        QByteArray contentType;
        QByteArray policy;
        // Header names are case-insensitive in HTTP, hence the comparison. A missing header leaves
        // its value empty and fails below.
        for (const auto& [name, value] : page.headers) {
            if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
                contentType = value;
            if (name.compare("Content-Security-Policy", Qt::CaseInsensitive) == 0)
                policy = value;
        }
        QCOMPARE(contentType, QByteArray("text/html; charset=utf-8"));

        const QString html = QString::fromUtf8(page.raw);
        QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(html.contains(QStringLiteral("<html lang=\"de\">")));
        QVERIFY(html.contains(QStringLiteral("<h1>%1</h1>").arg(heading)));
        QVERIFY(html.contains(mentions));
        // Nothing runs, and the one inline style is the only thing the policy allows.
        QVERIFY(!html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
        QVERIFY(!html.contains(QStringLiteral("<link"), Qt::CaseInsensitive));
        QVERIFY(!html.contains(QStringLiteral("<img"), Qt::CaseInsensitive));
        // The dot does not match a newline by default, so the whole style element has to sit on
        // one line.
        const QRegularExpressionMatch style = QRegularExpression(QStringLiteral("<style>(.*)</style>")).match(html);
        QVERIFY(style.hasMatch());
        QCOMPARE(html.count(QStringLiteral("<style")), 1);
        // The browser hashes the exact text between the tags, so even one changed space in the
        // style needs a new hash in the header.
        const QByteArray hash =
            QCryptographicHash::hash(style.captured(1).toUtf8(), QCryptographicHash::Sha256).toBase64();
        // The whole header is compared, so an added source or a dropped directive fails too.
        QCOMPARE(policy,
                 "default-src 'none'; style-src 'sha256-" + hash
                     + "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    }

    // Another method and a longer path both count as unknown and give 404.
    void onlyReadable()
    {
        QCOMPARE(m_local->client().call("POST", QStringLiteral("impressum"), Json::object()).status, 404);
        QCOMPARE(m_local->client().call("GET", QStringLiteral("impressum/mehr")).status, 404);
    }
};

// Provides a main with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(LegalPagesTest)
#include "tst_legal_pages.moc"
