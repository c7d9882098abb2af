#pragma once
// Opening an address in the system's browser, behind an interface so tests record
// what would have been opened.

#include <QList>
#include <QUrl>

namespace korvelin::platform {

class UrlOpener {
public:
    virtual ~UrlOpener();
    // False when the address could not be handed to the system.
    virtual bool open(const QUrl& url) = 0;
};

// QDesktopServices (needs a QGuiApplication).
class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

// Records every address; answers with the result set (true at first).
class RecordingUrlOpener final : public UrlOpener {
public:
    void setResult(bool opens);
    const QList<QUrl>& opened() const { return m_opened; }

    bool open(const QUrl& url) override;

private:
    QList<QUrl> m_opened;
    bool m_opens = true;
};

} // namespace korvelin::platform
