// korvelin-service: serves the Korvelin online service's REST interface over
// HTTPS from a local SQLite database or a shared PostgreSQL database.

#include "server/service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <optional>
#include <utility>

namespace {

// "host:port", with IPv6 hosts in brackets ("[::1]:8443").
std::optional<std::pair<QHostAddress, quint16>> parseListen(const QString& text)
{
    // Splitting at the last colon keeps IPv6 hosts whole: "[::1]:8443" gives "[::1]" and "8443".
    // Splitting at the first would cut inside the address.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = text.first(colon);
    // Two different end characters mean at least two characters, so the length passed to sliced
    // cannot go negative; "[::1]" has five and yields the middle three.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.sliced(1, host.size() - 2);
    bool ok = false;
    // Reading into a uint lets the range check see 65536, which a direct cast to quint16 would
    // wrap to 0. An empty or non-numeric port clears ok. QHostAddress parses literal addresses
    // only, so a name such as "localhost" stays null and is rejected.
    const uint port = text.sliced(colon + 1).toUInt(&ok);
    const QHostAddress address(host);
    if (!ok || port > 65535 || address.isNull())
        return std::nullopt;
    return std::make_pair(address, static_cast<quint16>(port));
}

} // namespace

// Checks the option values before the service is built. Exit code 2 means a bad option value, 1 a
// failed start.
int main(int argc, char* argv[])
{
    // Runs before any connection is opened. The result is ignored, so startup goes on with
    // whatever limit is in force.
    korvelin::server::raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    // Must come before the data option below, because AppLocalDataLocation includes the
    // application name in its path.
    QCoreApplication::setApplicationName(QStringLiteral("korvelin-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lokaler Korvelin-Dienst (HTTPS, JSON, SQLite)."));
    parser.addHelpOption();
    // The default is the loopback address, so other machines reach the service only when another
    // address is given.
    const QCommandLineOption listenOption(QStringLiteral("listen"), QStringLiteral("Adresse und Port (Port 0: frei)."),
                                          QStringLiteral("adresse:port"), QStringLiteral("127.0.0.1:8443"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"), QStringLiteral("Ordner für Datenbank, TLS-Schlüssel und -Zertifikat."),
        QStringLiteral("ordner"), QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    const QCommandLineOption testGrantsOption(
        QStringLiteral("test-grants"),
        QStringLiteral("Apple- und Google-Anmeldung mit Test-Freigaben (\"test:<kennung>\") annehmen; nur für Tests."));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("PostgreSQL statt SQLite: postgresql://benutzer@host:port/name (Passwort über PGPASSWORD "
                       "oder eine pgpass-Datei)."),
        QStringLiteral("url"));
    // This default always overwrites the one in RequestLimits, so both have to be changed
    // together.
    const QCommandLineOption perAddressOption(
        QStringLiteral("max-connections-per-address"),
        QStringLiteral("Offene Verbindungen je Absenderadresse (hinter einem Proxy höher setzen)."),
        QStringLiteral("anzahl"), QStringLiteral("512"));
    const QCommandLineOption catalogueOffOption(
        QStringLiteral("catalogue-unavailable"),
        QStringLiteral("Der Katalog antwortet stets \"catalogue_unavailable\"; nur für Tests."));
    const QCommandLineOption latestBuildOption(
        QStringLiteral("latest-build"),
        QStringLiteral("Neuester App-Build, den die Update-Abfrage nennt (Vorgabe: der Build dieses Stands)."),
        QStringLiteral("build"));
    parser.addOptions({listenOption, dataOption, testGrantsOption, databaseOption, perAddressOption, catalogueOffOption,
                       latestBuildOption});
    // Ends the process itself on --help or an unknown option, so the code below sees only options
    // declared above.
    parser.process(app);

    const auto listen = parseListen(parser.value(listenOption));
    if (!listen) {
        std::fprintf(stderr, "korvelin-service: --listen erwartet adresse:port, etwa 127.0.0.1:8443\n");
        return 2;
    }

    bool perAddressOk = false;
    const int perAddress = parser.value(perAddressOption).toInt(&perAddressOk);
    if (!perAddressOk || perAddress < 1) {
        std::fprintf(stderr, "korvelin-service: --max-connections-per-address erwartet eine Zahl ab 1\n");
        return 2;
    }

    // Stays empty without the option, which keeps "not given" distinct from a given 0.
    std::optional<qint64> latestBuild;
    if (parser.isSet(latestBuildOption)) {
        bool latestOk = false;
        // A failed conversion returns 0, itself an accepted value, so only the flag tells "abc"
        // from "0".
        latestBuild = parser.value(latestBuildOption).toLongLong(&latestOk);
        if (!latestOk || *latestBuild < 0) {
            std::fprintf(stderr, "korvelin-service: --latest-build erwartet eine Zahl ab 0\n");
            return 2;
        }
    }

    korvelin::server::ServiceOptions options;
    options.dataDir = parser.value(dataOption);
    options.database = parser.value(databaseOption);
    options.limits.maxConnectionsPerAddress = perAddress;
    options.testGrants = parser.isSet(testGrantsOption);
    options.catalogueUnavailable = parser.isSet(catalogueOffOption);
    options.latestAppBuild = latestBuild;
    korvelin::server::Service service(options);
    try {
        service.start(listen->first, listen->second);
    } catch (const korvelin::server::StartError& error) {
        std::fprintf(stderr, "korvelin-service: %s\n", error.what());
        return 1;
    }

    // parseListen removed the brackets, but a URL needs them around an IPv6 host: "::1" is printed
    // as "[::1]".
    const QString host = listen->first.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(listen->first.toString())
        : listen->first.toString();
    QTextStream out(stdout);
    // The port is asked from the started service, not taken from the option, because port 0 lets
    // the system pick a free one.
    out << "korvelin-service: https://" << host << ':' << service.port() << "/\n"
        << "korvelin-service: Zertifikat " << service.certificatePath() << '\n';
    if (options.testGrants)
        out << "korvelin-service: Test-Freigaben für Apple und Google sind an\n";
    // exec() blocks until the application quits, and without the flush these lines could sit in
    // the buffer until then.
    out.flush();
    // service was created after app, so it is destroyed first, while the application object still
    // exists.
    return QCoreApplication::exec();
}
