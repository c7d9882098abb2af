/*
 * Prepares TLS for the start of the server: it finds or makes the certificate and key in the data
 * folder, then loads them into a Boost.Asio SSL context. ensureTlsFiles yields the two paths and
 * runs the openssl program only when one of the files is missing. configureTls takes a pair of
 * paths, checks the files, and sets protocols, ciphers and ALPN before loading them. The two share
 * no state, so configureTls also takes paths that ensureTlsFiles did not make. Missing tools and
 * unusable files end in a StartError with a German message.
 */
#include "server/tls.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace korvelin::server {

namespace {

// Throws with the path and Qt's reason when the file can't be opened. An empty file is no error
// here and gives an empty array.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StartError(QStringLiteral("%1 lässt sich nicht lesen: %2").arg(path, file.errorString()).toStdString());
    return file.readAll();
}

void replaceFile(const QString& from, const QString& to)
{
    // QFile::rename refuses to overwrite, so an old file under the final name has to go first.
    // Removing a file that isn't there just returns false, which is fine on a first run.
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
    // The arguments go to the program as a list, without a shell, so spaces in the data folder's
    // path need no quoting. The key is written unencrypted (-noenc), since nobody is there to type
    // a passphrase when the service loads it. "IP:::1" is the prefix "IP:" followed by the address
    // ::1.
    process.start(openssl,
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-noenc"),
                   QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"), QStringLiteral("-keyout"),
                   keyDraft, QStringLiteral("-out"), certificateDraft});
    // Blocks for up to 60 seconds; false also covers a program that could not be started.
    const bool finished = process.waitForFinished(60000);
    // The exit code means something only after a normal exit, so a crash is tested before it.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QFile::remove(keyDraft);
        QFile::remove(certificateDraft);
        throw StartError(QStringLiteral("openssl konnte kein Zertifikat erzeugen: %1")
                             .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed())
                             .toStdString());
    }
    // Set on the draft because a rename carries the mode along to the final name.
    QFile::setPermissions(keyDraft, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    replaceFile(keyDraft, files.keyPath);
    replaceFile(certificateDraft, files.certificatePath);
}

} // namespace

TlsFiles ensureTlsFiles(const QString& dataDir)
{
    const QDir dir(dataDir);
    TlsFiles files {dir.filePath(QStringLiteral("tls-certificate.pem")), dir.filePath(QStringLiteral("tls-key.pem"))};
    // One missing file replaces both, because a new certificate would not match an old key.
    // Existence is all that is tested here; a pair that doesn't match shows up in configureTls.
    if (!QFile::exists(files.certificatePath) || !QFile::exists(files.keyPath))
        createPair(files);
    return files;
}

void requirePrivateKeyFile(const QString& keyPath)
{
    struct stat info { };
    // stat follows symbolic links, so owner and mode are those of the link's target.
    if (::stat(QFile::encodeName(keyPath).constData(), &info) != 0)
        throw StartError(QStringLiteral("%1 lässt sich nicht lesen").arg(keyPath).toStdString());
    // Only the write bits of group and others count: 0644 & 0022 is 0 and passes, 0660 & 0022 is
    // 0020 and is refused. The owner must be the effective user, so a key owned by root is refused
    // when the service runs under another account.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw StartError(QStringLiteral("%1 gehört einem anderen Benutzer oder andere dürfen hineinschreiben; "
                                        "der Dienst nimmt nur einen eigenen, nur für ihn schreibbaren Schlüssel")
                             .arg(keyPath)
                             .toStdString());
}

void configureTls(boost::asio::ssl::context& context, const QString& certificatePath, const QString& keyPath)
{
    requirePrivateKeyFile(keyPath);
    // The contents are dropped; both reads are there so that an unreadable file is reported with
    // the system's reason, before OpenSSL's loaders give the more general messages below.
    readFile(certificatePath);
    readFile(keyPath);
    SSL_CTX* handle = context.native_handle();
    context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2
                        | boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1
                        | boost::asio::ssl::context::no_tlsv1_1 | boost::asio::ssl::context::no_compression
                        | boost::asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION);
    SSL_CTX_set_options(handle, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    // TLS 1.2: ECDHE with AES-GCM or ChaCha20-Poly1305 only. TLS 1.3 suites
    // are all AEAD and keep OpenSSL's defaults.
    SSL_CTX_set_cipher_list(handle,
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                            "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                            "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
    SSL_CTX_set_alpn_select_cb(
        handle,
        [](SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in, unsigned int inLength,
           void*) -> int {
            // ALPN's wire format: a length byte, then the name, here 8 and the eight characters of
            // "http/1.1", 9 bytes in all. Static because the selected pointer may point into this
            // array and is used after the callback returns.
            static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
            unsigned char* selected = nullptr;
            // Without a common protocol, say a client offering only h2, NOACK lets the handshake
            // go on with no ALPN answer instead of aborting it.
            if (SSL_select_next_proto(&selected, outLength, http11, sizeof(http11), in, inLength)
                != OPENSSL_NPN_NEGOTIATED)
                return SSL_TLSEXT_ERR_NOACK;
            *out = selected;
            return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    // Passing an error code keeps Boost from throwing its own exception, so a failure becomes a
    // StartError naming the file.
    boost::system::error_code ec;
    context.use_certificate_chain_file(QFile::encodeName(certificatePath).toStdString(), ec);
    if (ec)
        throw StartError(QStringLiteral("%1 enthält kein Zertifikat").arg(certificatePath).toStdString());
    context.use_private_key_file(QFile::encodeName(keyPath).toStdString(), boost::asio::ssl::context::pem, ec);
    // The certificate is loaded by now, so this also catches a readable key that belongs to
    // another certificate.
    if (ec || SSL_CTX_check_private_key(handle) != 1)
        throw StartError(QStringLiteral("%1 enthält keinen passenden Schlüssel").arg(keyPath).toStdString());
}

} // namespace korvelin::server
