// Operating the Control Unit from the app: one track action at a time, sent once and
// confirmed by the start light of a later status, and the simulated cars.
#include "services/race_store/race_store.h"

#include <algorithm>
#include <stdexcept>

namespace korvelin {

QString RaceStore::cuStatusText() const
{
    return m_light ? m_linkText + QStringLiteral(" · ") + m_light->label() : m_linkText;
}

// Returns true once the link has taken the command, which is no confirmation: the action stays
// pending until a later status shows its effect or the deadline passes. It refuses without app
// control, while another action is pending, or when no status is younger than statusFreshness.
bool RaceStore::requestTrack(TrackAction action, std::optional<int> fuelChannel)
{
    const Instant now = raceTime();
    const bool fresh = m_lastStatusAt && now - *m_lastStatusAt < statusFreshness;
    bool taken = false;
    if (appControl() && !m_track.pending() && fresh) {
        switch (action) {
        case TrackAction::resetTimer:
            taken = m_link->resetTimer();
            break;
        case TrackAction::resetFuel:
            try {
                // Without a channel the && stops before the link is asked, and the request counts
                // as refused.
                taken = fuelChannel && m_link->fillTank(*fuelChannel);
            } catch (const std::out_of_range&) {
                taken = false; // no such controller
            }
            break;
        // These five send the same button press; they differ only in the light that
        // TrackControl::next then waits for.
        case TrackAction::arm:
        case TrackAction::start:
        case TrackAction::resume:
        case TrackAction::stop:
        case TrackAction::resetFalseStart:
            taken = m_link->pressStart();
            break;
        }
    }
    if (!taken) {
        if (action == TrackAction::stop) {
            m_trackControlText = QStringLiteral("Bahnstopp nicht bestätigt · Autos vor Ort anhalten");
            m_alert = QStringLiteral("Bahnstopp nicht bestätigt. Halte die Autos direkt an der Bahn an.");
        } else {
            m_alert = QStringLiteral("Bahnsteuerung gerade nicht verfügbar. Bediene die Control Unit vor Ort.");
        }
        notify(Concern::link);
        return false;
    }
    // begin comes before waitingText, which reads the pending action and its channel.
    m_track.begin(action, fuelChannel, now);
    m_trackControlText = m_track.waitingText();
    notify(Concern::link);
    return true;
}

// Takes one step of a start and sends at most one request. With channels 1 and 2 at 80 and 100,
// this call fills 1; a later call that finds both at 100 goes on to the lights.
void RaceStore::continueNewStart(const Race& race, const CarreraStatus& status, const CarreraLight& light)
{
    // Comes first, since requestTrack refuses while an action is pending.
    dropTrackAction();
    if (status.pitMask && status.fuel) {
        for (const RaceEntry& entry : race.entries) {
            if (entry.channel < 1 || entry.channel > 6)
                continue;
            const std::optional<int> level = status.fuelLevel(static_cast<int>(entry.channel));
            if (level && *level < 100) {
                requestTrack(TrackAction::resetFuel, static_cast<int>(entry.channel));
                return;
            }
        }
    }
    // From a stopped light the press is the start itself. From another light it arms: the stopped
    // light that follows confirms it, and the start is requested after that.
    requestTrack(light.is<LightStopped>() ? TrackAction::start : TrackAction::arm);
}

// force replaces only the m_automaticTrackControl setting; a Control Unit race and no pending
// action are still required.
void RaceStore::brakeTrackIfEnabled(bool force)
{
    const std::optional<Race>& race = m_document.library.current;
    if (!race || race->source != TimingSource::controlUnit || !(force || m_automaticTrackControl) || m_track.pending())
        return;
    if (carsMayDrive(m_light)) {
        requestTrack(TrackAction::stop);
        return;
    }
    if (m_light && m_light->is<LightStopped>())
        return; // the track stands already
    // The next notification shows it.
    m_trackControlText = QStringLiteral("Bahnzustand unklar · vor Ort anhalten");
}

void RaceStore::expireTrackAction()
{
    if (!m_track.expired(m_now))
        return;
    m_link->cancelQueuedStart();
    // Read before dropTrackAction, because expiryText chooses its wording by the pending action.
    const QString text = m_track.expiryText();
    m_trackControlText = text;
    m_alert = text;
    dropTrackAction();
}

void RaceStore::simulate(const Race& race)
{
    const Instant now = m_now;
    for (const auto& [channel, timestamp] : m_simulator.due(race, now))
        record(channel, timestamp, now);
}

} // namespace korvelin
