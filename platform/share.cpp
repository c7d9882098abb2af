#include "platform/share.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace korvelin::platform {

void ClipboardSharer::share(const QUrl& link)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // Text for any field it is pasted into, the URL list for programs that take links;
    // the clipboard owns the data from here on.
    auto* data = new QMimeData;
    data->setText(link.toString(QUrl::FullyEncoded));
    data->setUrls({link});
    clipboard->setMimeData(data);
}

void RecordingSharer::share(const QUrl& link)
{
    m_shared.append(link);
}

} // namespace korvelin::platform
