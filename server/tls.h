#pragma once
// The service's TLS key and certificate in its data folder.

#include <QString>

#include <stdexcept>

namespace boost::asio::ssl {
class context; // NOLINT(readability-identifier-naming): Boost's own name
}

namespace korvelin::server {

// The service cannot start; what() tells the operator why.
class StartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TlsFiles {
    QString certificatePath;
    QString keyPath;
};

// The certificate and key in `dataDir`. When either is missing, a new pair is
// made with the openssl tool: an EC P-256 key and a self-signed certificate
// for localhost, 127.0.0.1 and ::1.
TlsFiles ensureTlsFiles(const QString& dataDir);

// Refuses a key file that another user owns or that others may write to.
void requirePrivateKeyFile(const QString& keyPath);

// The server side of TLS from those files: TLS 1.2 with AEAD suites and
// forward secrecy only, and TLS 1.3; HTTP/1.1 offered by ALPN.
void configureTls(boost::asio::ssl::context& context, const QString& certificatePath, const QString& keyPath);

} // namespace korvelin::server
