/*
 * Hands an address to QDesktopServices and returns its answer, or appends it to a list and returns
 * a preset result.
 */
#include "platform/url_opener.h"

#include <QDesktopServices>

namespace korvelin::platform {

UrlOpener::~UrlOpener() = default;

bool DesktopUrlOpener::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

void RecordingUrlOpener::setResult(bool opens)
{
    m_opens = opens;
}

bool RecordingUrlOpener::open(const QUrl& url)
{
    m_opened.append(url);
    return m_opens;
}

} // namespace korvelin::platform
