#pragma once
// Short sound signals from the app's assets, one at a time.

#include <QString>

#include <memory>

namespace korvelin::platform {

class SignalPlayer {
public:
    virtual ~SignalPlayer();
    // Stops the sound that plays, then starts the asset "sounds/<name>.wav" at the volume
    // (0..1) without waiting for it. Never throws: a failure, also one found later while
    // loading or playing, goes to the debug log as
    // "Rennsignal <name> konnte nicht abgespielt werden: <error>".
    virtual void play(const QString& name, double volume) = 0;
    // The sound last started still plays.
    virtual bool isPlaying() const = 0;
};

// The player on Qt Multimedia. Needs a QCoreApplication.
std::unique_ptr<SignalPlayer> createSignalPlayer();

} // namespace korvelin::platform
