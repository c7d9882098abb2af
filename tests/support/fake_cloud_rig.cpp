/*
 * Builds cloud clients over the rig's fakes and signs the rig's own client in through a stored
 * session. Clients made from one rig share its key store, preferences, clock and timers, so what
 * one of them stores is there for the next. They also refer back to the rig, which has to outlive
 * them.
 */
#include "tests/support/fake_cloud_rig.h"

namespace korvelin::testing {

QCoro::Task<AppleCredential> FakeAppleAuthorizer::authorize(QString nonce, QString state)
{
    lastNonce = nonce;
    if (refusal)
        throw *refusal;
    AppleCredential answer = credential;
    // A state the test put in the credential wins, so an answer that doesn't match the request can
    // be played.
    if (!answer.state)
        answer.state = state;
    co_return answer;
}

// The client is the last member declared, so the fakes exist before it is made and outlive it.
CloudRig::CloudRig()
    : cloud(makeCloud())
{ }

std::unique_ptr<Cloud> CloudRig::makeCloud()
{
    return makeCloud(transport);
}

std::unique_ptr<Cloud> CloudRig::makeCloud(HttpTransport& over)
{
    return std::make_unique<Cloud>(Cloud::Platform {
        .transport = over,
        .secureStore = secureStore,
        .preferences = preferences,
        .clock = clock,
        .timers = timers,
        .urlOpener = urlOpener,
        .apple = apple,
        .deviceDetails = [this]() -> QCoro::Task<Json> {
            // Counted before the failure check, so failed requests count too.
            ++deviceDetailsAsked;
            if (deviceDetailsFail)
                throw std::runtime_error("no device details");
            co_return Json {
                {"platform", "windows"}, {"model", "PC"}, {"version", "1.0.0"}, {"build", deviceDetailsAsked}};
        },
        .defaultOrigin = origin,
    });
}

Json CloudRig::signInAnswer(const QString& token, const QString& id)
{
    return Json {{"token", token.toStdString()},
                 {"id", id.toStdString()},
                 {"alias", "Ada"},
                 {"username", "ada"},
                 {"expires", 0}};
}

void CloudRig::signIn(const QString& token, const QString& id)
{
    CloudSession session = CloudSession::fromJson(signInAnswer(token, id));
    session.base = QUrl(origin + u'/');
    // The session has to be stored before restore() runs.
    finished(secureStore.write(Cloud::sessionKey, QString::fromStdString(encodeJson(session.toJson()))));
    finished(cloud->restore());
}

} // namespace korvelin::testing
