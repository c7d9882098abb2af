/*
 * Builds the body of the device report from the platform, the host name and the application's
 * version text. appDeviceDetails passes the running app's values to appDeviceDetailsFrom, so the
 * application version must be set, build number included, before it runs.
 */
#include "services/app_device/app_device.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace korvelin {

QString appPlatformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType();
#endif
}

Json appDeviceDetailsFrom(const QString& packagedVersion, const QString& computerName)
{
    // Splits at the first plus: "2.1.0+45" gives version "2.1.0" and build 45, while "2.1.0"
    // leaves no build text and throws.
    const qsizetype plus = packagedVersion.indexOf(u'+');
    const QString version = plus < 0 ? packagedVersion : packagedVersion.left(plus);
    const QString buildText = plus < 0 ? QString() : packagedVersion.mid(plus + 1);
    // toLongLong alone would accept a sign, as in "-5"; fits catches numbers too large for 64
    // bits.
    bool digitsOnly = !buildText.isEmpty();
    for (const QChar c : buildText)
        digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
    bool fits = false;
    const qint64 build = buildText.toLongLong(&fits);
    if (!digitsOnly || !fits)
        throw JsonFormatError("Ungültige Build-Nummer: " + buildText.toStdString());

    Json details = Json::object();
    details["platform"] = toJson(appPlatformName());
    details["model"] = toJson(computerName);
    details["version"] = toJson(version);
    details["build"] = build;
    return details;
}

QCoro::Task<Json> appDeviceDetails()
{
    co_return appDeviceDetailsFrom(QCoreApplication::applicationVersion(), QSysInfo::machineHostName());
}

} // namespace korvelin
