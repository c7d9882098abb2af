#pragma once
// The service's TLS key and certificate in its data folder.

#include <QSslConfiguration>
#include <QString>

#include <stdexcept>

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

// The server side TLS configuration from those files (HTTP/1.1 only).
QSslConfiguration tlsConfiguration(const TlsFiles& files);

} // namespace korvelin::server
