#pragma once
// What the benchmarks share: korvelin-service started as a child process, and race
// signals and a display lock that do nothing.

#include "platform/signal_player.h"
#include "platform/wake_lock.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace korvelin::bench {

// Where a started service listens, and its certificate.
struct ServiceOrigin {
    QUrl url;
    QString certificate; // PEM file

    // The default TLS configuration, trusting the service's certificate as well; none
    // when the file cannot be read.
    std::optional<QSslConfiguration> trustingSsl() const
    {
        QFile file(certificate);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(ssl.caCertificates() << QSslCertificate(file.readAll(), QSsl::Pem));
        return ssl;
    }
};

// Starts the service program on a free port of 127.0.0.1 with that data folder (and
// a PostgreSQL database when given); none when it did not come up.
inline std::optional<ServiceOrigin> startService(QProcess& process, const QString& program, const QString& dataDir,
                                                 const QString& database = {})
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                           dataDir};
    if (!database.isEmpty())
        arguments << QStringLiteral("--database") << database;
    process.start(program, arguments);
    // It reports "korvelin-service: https://<host>:<port>/", then
    // "korvelin-service: Zertifikat <path>".
    const QByteArray tag = "korvelin-service: ";
    const QByteArray certificateTag = "Zertifikat ";
    QUrl url;
    while (process.waitForReadyRead(20000) || process.canReadLine()) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (!line.startsWith(tag))
                continue;
            const QByteArray text = line.sliced(tag.size());
            if (text.startsWith("https://"))
                url = QUrl(QString::fromUtf8(text));
            else if (text.startsWith(certificateTag) && url.isValid())
                return ServiceOrigin {url, QString::fromUtf8(text.sliced(certificateTag.size()))};
        }
    }
    return std::nullopt;
}

// Where a started service listens, with a TLS configuration that trusts it.
struct TrustedOrigin {
    QUrl url;
    QSslConfiguration ssl;
};

inline std::optional<TrustedOrigin> startTrustedService(QProcess& process, const QString& program,
                                                        const QString& dataDir, const QString& database = {})
{
    const std::optional<ServiceOrigin> service = startService(process, program, dataDir, database);
    const std::optional<QSslConfiguration> ssl = service ? service->trustingSsl() : std::nullopt;
    if (!ssl)
        return std::nullopt;
    return TrustedOrigin {service->url, *ssl};
}

// A race store's sounds and display lock for a benchmark: nothing plays, nothing stays on.
class SilentSignals final
    : public platform::SignalPlayer
    , public platform::WakeLock {
public:
    void play(const QString&, double) override { }
    bool isPlaying() const override { return false; }
    void keepDisplayOn(bool) override { }
};

} // namespace korvelin::bench
