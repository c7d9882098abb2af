#include "server/tls.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>

namespace korvelin::server {

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StartError(QStringLiteral("%1 lässt sich nicht lesen: %2").arg(path, file.errorString()).toStdString());
    return file.readAll();
}

void replaceFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QFile::rename(from, to))
        throw StartError(QStringLiteral("%1 lässt sich nicht anlegen").arg(to).toStdString());
}

void createPair(const TlsFiles& files)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        throw StartError("Das Programm openssl fehlt (Debian-Paket openssl); es erzeugt das TLS-Zertifikat.");
    // Written beside the final names first, so an interrupted run never leaves
    // a key without its certificate.
    const QString keyDraft = files.keyPath + QStringLiteral(".new");
    const QString certificateDraft = files.certificatePath + QStringLiteral(".new");
    QProcess process;
    process.start(openssl,
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-noenc"),
                   QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"), QStringLiteral("-keyout"),
                   keyDraft, QStringLiteral("-out"), certificateDraft});
    const bool finished = process.waitForFinished(60000);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QFile::remove(keyDraft);
        QFile::remove(certificateDraft);
        throw StartError(QStringLiteral("openssl konnte kein Zertifikat erzeugen: %1")
                             .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed())
                             .toStdString());
    }
    QFile::setPermissions(keyDraft, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    replaceFile(keyDraft, files.keyPath);
    replaceFile(certificateDraft, files.certificatePath);
}

} // namespace

TlsFiles ensureTlsFiles(const QString& dataDir)
{
    const QDir dir(dataDir);
    TlsFiles files {dir.filePath(QStringLiteral("tls-certificate.pem")), dir.filePath(QStringLiteral("tls-key.pem"))};
    if (!QFile::exists(files.certificatePath) || !QFile::exists(files.keyPath))
        createPair(files);
    return files;
}

QSslConfiguration tlsConfiguration(const TlsFiles& files)
{
    const QSslCertificate certificate(readFile(files.certificatePath), QSsl::Pem);
    if (certificate.isNull())
        throw StartError(QStringLiteral("%1 enthält kein Zertifikat").arg(files.certificatePath).toStdString());
    const QByteArray keyText = readFile(files.keyPath);
    QSslKey key(keyText, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyText, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        throw StartError(QStringLiteral("%1 enthält keinen Schlüssel").arg(files.keyPath).toStdString());
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Qt HttpServer 6.4 speaks HTTP/1.1 only; say so in the handshake.
    configuration.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    return configuration;
}

} // namespace korvelin::server
