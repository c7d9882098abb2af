#include "platform/signal_player.h"

#include "platform/debug_log.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <map>

namespace korvelin::platform {

SignalPlayer::~SignalPlayer() = default;

namespace {

void reportFailure(const QString& name, const QString& error)
{
    qCDebug(lcPlatform).noquote() << QStringLiteral("Rennsignal ") + name
            + QStringLiteral(" konnte nicht abgespielt werden: ") + error;
}

QString soundPath(const QString& name)
{
    return QStringLiteral(":/sounds/") + name + QStringLiteral(".wav");
}

class QtSignalPlayer final : public SignalPlayer {
public:
    void play(const QString& name, double volume) override
    {
        if (m_last)
            m_last->stop();
        m_last = nullptr;
        if (!QFile::exists(soundPath(name))) {
            reportFailure(name, QStringLiteral("Tondatei ") + soundPath(name) + QStringLiteral(" fehlt"));
            return;
        }
        // Without an output the effect would report "playing" for ever and hold back
        // the signals that wait for it.
        if (QMediaDevices::defaultAudioOutput().isNull()) {
            reportFailure(name, QStringLiteral("kein Audioausgang"));
            return;
        }
        QSoundEffect* effect = effectFor(name);
        if (effect->status() == QSoundEffect::Error) {
            reportUnreadable(name);
            return;
        }
        effect->setVolume(static_cast<float>(std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0));
        effect->play(); // waits for the sound to load the first time
        m_last = effect;
    }

    bool isPlaying() const override { return m_last && m_last->isPlaying(); }

private:
    // Loaded on first use (a few milliseconds): Qt 6.4 can hang at exit when a load is
    // still running then, so nothing is loaded that is never played.
    QSoundEffect* effectFor(const QString& name)
    {
        const auto found = m_effects.find(name);
        if (found != m_effects.end())
            return found->second.get();
        auto effect = std::make_unique<QSoundEffect>();
        QSoundEffect* raw = effect.get();
        QObject::connect(raw, &QSoundEffect::statusChanged, raw, [this, raw, name] {
            if (raw->status() == QSoundEffect::Error && m_last == raw)
                reportUnreadable(name);
        });
        raw->setSource(QUrl(QStringLiteral("qrc") + soundPath(name)));
        m_effects.emplace(name, std::move(effect));
        return raw;
    }

    static void reportUnreadable(const QString& name)
    {
        reportFailure(name, QStringLiteral("Tondatei ") + soundPath(name) + QStringLiteral(" ist nicht lesbar"));
    }

    QSoundEffect* m_last = nullptr; // declared first: the effects' handlers read it while they go
    std::map<QString, std::unique_ptr<QSoundEffect>> m_effects;
};

} // namespace

std::unique_ptr<SignalPlayer> createSignalPlayer()
{
    return std::make_unique<QtSignalPlayer>();
}

} // namespace korvelin::platform
