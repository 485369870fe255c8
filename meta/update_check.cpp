/*
 * Asks the host's updater over the bridge, once and after a delay, whether there is a newer
 * version, and installs it if so. start sets the timer, check sends the question, and onCheck
 * either ends the run or goes on to install, whose answer arrives in onInstall. Each outcome
 * passes through finish, which records the status and publishes it. The answers may come late, so
 * the callbacks hold only a weak link to the object.
 */
#include "meta/update_check.hpp"

#include <nlohmann/json.hpp>
#include <utility>


namespace gridlark {

namespace {

constexpr std::string_view kCheck = "plugin:updater|check";
constexpr std::string_view kInstall = "plugin:updater|download_and_install";

// What the host's check answered: no update, an offered one, or something
// we cannot act on.
struct CheckAnswer {
    // Invalid is the default, so an empty `{}` result means an answer that was not understood.
    enum class Kind { None, Offer, Invalid } kind = Kind::Invalid;
    std::string version;
    std::string rid;  // the update's handle as JSON text, handed back as it came
};

// "null" means no update; an offer needs a version text and a handle.
CheckAnswer readCheckAnswer(const std::string& resultJson) {
    // With exceptions turned off, bad JSON gives a discarded value. That is neither null nor an
    // object, so it ends up as Invalid and is not mistaken for "no update".
    const auto doc = nlohmann::json::parse(resultJson, nullptr, false);
    if (doc.is_null()) return {CheckAnswer::Kind::None, "", ""};
    if (!doc.is_object()) return {};
    const auto version = doc.find("version");
    const auto rid = doc.find("rid");
    if (version == doc.end() || !version->is_string() || rid == doc.end() ||
        !(rid->is_number() || rid->is_string()))
        return {};
    return {CheckAnswer::Kind::Offer, version->get<std::string>(), rid->dump()};
}

std::string errorStatus(const std::string& message) {
    return "error: " + (message.empty() ? std::string("unknown error") : message);
}

}  // namespace

std::string updateNoticeText(std::string_view title, std::string_view version) {
    return "Updating " + std::string(title) + " to version " + std::string(version) + "\u2026";
}

UpdateCheck::UpdateCheck(UpdateDeps deps)
    : deps_(std::move(deps)), self_(std::make_shared<UpdateCheck*>(this)) {}

UpdateCheck::~UpdateCheck() {
    // The timer's callback holds a plain `this`, so a pending one must not outlive the object. 0
    // means that none is pending.
    if (timer_ != 0) deps_.timers.cancel(timer_);
}

void UpdateCheck::start() {
    // A call turned away here leaves started_ false, so a later start can still succeed; once the
    // timer is set, further calls do nothing.
    if (started_ || deps_.debug || deps_.bridge == nullptr || !deps_.bridge->present()) return;
    started_ = true;
    timer_ = deps_.timers.after(kDelayMs, [this] {
        timer_ = 0;
        check();
    });
}

std::function<void(BridgeAnswer)> UpdateCheck::guarded(
    void (UpdateCheck::*fn)(const BridgeAnswer&)) {
    // self_ is owned by the object, so after its destruction lock() fails and a late answer is
    // dropped. The lock keeps only the shared pointer cell alive, not the UpdateCheck.
    std::weak_ptr<UpdateCheck*> weak = self_;
    return [weak, fn](const BridgeAnswer& answer) {
        if (auto self = weak.lock()) ((**self).*fn)(answer);
    };
}

void UpdateCheck::check() { deps_.bridge->invoke(kCheck, "{}", guarded(&UpdateCheck::onCheck)); }

void UpdateCheck::onCheck(const BridgeAnswer& answer) {
    if (!answer.ok) return finish(errorStatus(answer.error));
    const CheckAnswer offer = readCheckAnswer(answer.result);
    switch (offer.kind) {
        case CheckAnswer::Kind::None:
            return finish("current");
        case CheckAnswer::Kind::Offer:
            return install(offer.version, offer.rid);
        case CheckAnswer::Kind::Invalid:
            return finish(errorStatus("the updater's answer is not understood"));
    }
}

void UpdateCheck::install(const std::string& version, const std::string& rid) {
    showNotice(version);
    // The handle is already JSON text, so it is joined in without further quoting: a number gives
    // {"rid":7}, and a text brings its own quotes. The notice goes up first, so that a failed
    // answer finds it there to remove.
    deps_.bridge->invoke(kInstall, "{\"rid\":" + rid + "}", guarded(&UpdateCheck::onInstall));
}

void UpdateCheck::onInstall(const BridgeAnswer& answer) {
    if (answer.ok) return finish("installing");
    // The notice would otherwise cover the game for good: take it away and
    // tell the player the game goes on as it is.
    deps_.document.remove(kNoticeId);
    if (deps_.toast) {
        deps_.toast("The update could not be installed. " + std::string(deps_.title) +
                    " goes on as it is.");
    }
    finish(errorStatus(answer.error));
}

void UpdateCheck::showNotice(const std::string& version) {
    deps_.document.remove(kNoticeId);
    if (deps_.notice) deps_.notice(updateNoticeText(deps_.title, version));
}

void UpdateCheck::finish(std::string status) {
    // Stored before publishing, so a callback that reads the status back sees the new one.
    status_ = std::move(status);
    if (deps_.publish) deps_.publish(status_);
}

}  // namespace gridlark
