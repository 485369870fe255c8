/*
 * Runs a self-update in two steps joined by a numeric handle. A check asks the filled-in endpoints
 * in turn and stores a newer release under a number; an install looks that number up, downloads,
 * verifies, and only then calls the installer. Both pass through startWork and finishWork, which
 * keep to one job at a time on a worker thread. A mutex covers the stored releases, the worker and
 * its flags, while transfers watch a separate atomic flag. Pure functions at the end convert the
 * update state to text and back, and decide whether an unproven version stays or is put back.
 */
#include "host/updater.hpp"

#include <charconv>
#include <limits>

#include "common/build_info.hpp"
#include "host/minisign.hpp"
#include "host/utf8_prefix.hpp"

#ifndef GRIDLARK_UPDATE_PUBKEY
#define GRIDLARK_UPDATE_PUBKEY ""
#endif

namespace gridlark::host {
namespace {

constexpr const char* kNoEndpoints = "Updater does not have any endpoints set.";
constexpr const char* kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";
constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";

// ---- the check ----

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a value that itself contains the placeholder
    // is not expanded again and the loop ends. `from` must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string fillPlaceholders(std::string url, const UpdaterConfig& config) {
    const std::string bundle = config.bundleType.empty() ? "unknown" : config.bundleType;
    // The table holds pointers, so `bundle` and `config` must outlive the loop. With the default
    // settings "/{{target}}/{{arch}}" becomes "/linux/x86_64".
    const std::pair<const char*, const std::string*> values[] = {
        {"current_version", &config.currentVersion},
        {"target", &config.target},
        {"arch", &config.arch},
        {"bundle_type", &bundle}};
    for (const auto& [name, value] : values) {
        replaceAll(url, "{{" + std::string(name) + "}}", *value);
        replaceAll(url, "%7B%7B" + std::string(name) + "%7D%7D", *value);
    }
    return url;
}

bool isHttps(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kScheme[i]) return false;
    }
    return true;
}

bool isSuccess(long status) { return status >= 200 && status < 300; }

std::vector<std::string> platformKeys(const UpdaterConfig& config) {
    const std::string bundle = config.bundleType.empty() ? "unknown" : config.bundleType;
    const std::string base = config.target + '-' + config.arch;
    // The more specific key comes first: with the default settings "linux-x86_64-bin", then
    // "linux-x86_64".
    return {base + '-' + bundle, base};
}

// What the endpoints gave: a document, "no update" (204), or nothing with the last error.
struct Answer {
    std::optional<ReleaseDocument> document;
    bool noContent = false;
    std::string lastError;
};

// A request of the updater's: one type of answer, its size and time limits, and the flag
// that stops it when the program closes.
FetchRequest cancellable(const std::string& url, const char* accept, std::size_t maxBytes,
                         long timeoutSeconds, const std::atomic<bool>& cancel) {
    FetchRequest request;
    request.url = url;
    request.headers = {{"Accept", accept}};
    request.maxBytes = maxBytes;
    request.timeoutSeconds = timeoutSeconds;
    // The request keeps only the flag's address, so the flag must outlive the transfer; callers
    // pass the updater's own cancel_.
    request.cancel = &cancel;
    return request;
}

// Asks the endpoints in order and stops at the first that gives a usable document or says there is
// no update. Any other result moves on to the next, so one dead server does not end the check.
Answer askEndpoints(const UpdaterConfig& config, const std::vector<std::string>& urls,
                    const std::atomic<bool>& cancel) {
    Answer answer;
    for (const std::string& url : urls) {
        const FetchResponse response = config.fetcher->fetch(cancellable(
            url, "application/json", config.maxDocumentBytes, config.checkTimeoutSeconds, cancel));
        if (response.failed) {
            answer.lastError = response.error;
            continue;
        }
        // This must come before the success test: 204 is also in the 200 to 299 range, and its
        // answer would otherwise be parsed as a release document.
        if (response.status == 204) {
            answer.noContent = true;
            return answer;
        }
        // An HTTP error status leaves lastError as it was. If all endpoints answer 404, it stays
        // empty and checkNow reports kNoRelease.
        if (!isSuccess(response.status)) continue;
        ReleaseParse parsed = parseReleaseDocument(response.body);
        if (parsed.status == ReleaseParseStatus::invalid) answer.lastError = parsed.error;
        if (parsed.status != ReleaseParseStatus::ok) continue;
        answer.document = std::move(parsed.document);
        // An earlier endpoint may have failed before this one answered; its error no longer
        // matters.
        answer.lastError.clear();
        return answer;
    }
    return answer;
}

CheckOutcome failed(std::string error) {
    CheckOutcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

// ---- download and verification ----

// Downloads into `received`: piece by piece when the fetcher can, else its whole answer.
std::optional<std::string> fetchArtifact(const UpdaterConfig& config, const std::string& url,
                                         const std::atomic<bool>& cancel,
                                         ReceivedRelease& received) {
    const FetchRequest request =
        cancellable(url, "application/octet-stream", config.maxDownloadBytes,
                    config.downloadTimeoutSeconds, cancel);
    FetchResponse response;
    // The caller has already made sure that the fetcher is set. In this branch pieces are kept
    // before the status is known, so the status check below must pass before anyone reads the
    // contents.
    if (auto* streaming = dynamic_cast<StreamingFetcher*>(config.fetcher.get())) {
        response = streaming->fetchTo(
            request, [&received](std::string_view piece) { return received.append(piece); });
    } else {
        response = config.fetcher->fetch(request);
        // The result of append is not needed here, because received.error() is asked next. The
        // body of an error answer is not kept as if it were the artifact.
        if (!response.failed && isSuccess(response.status)) received.append(response.body);
    }
    // A piece that could not be kept (a full disk) stopped the transfer: that is the reason.
    if (std::string problem = received.error(); !problem.empty()) return problem;
    if (response.failed) return "the download failed: " + response.error;
    if (!isSuccess(response.status)) {
        return "the download failed with HTTP status " + std::to_string(response.status);
    }
    return std::nullopt;
}

// The download held in memory, for installers that take the release's bytes.
class HeldInMemory final : public ReceivedRelease {
public:
    bool append(std::string_view piece) override {
        bytes_.append(piece);
        return true;
    }
    // The view points into bytes_, so a later append may invalidate it; read it only once the
    // download is complete.
    std::optional<std::string_view> contents() override { return bytes_; }
    std::string error() const override { return {}; }

private:
    std::string bytes_;
};

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    // Without this return, text made only of blanks would reach substr with npos, which throws.
    // For "  ab\n" the first kept index is 2 and the last 3, giving a length of 2.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Ties the signature to the offered release: an artifact signed as 1.4.0 is refused when the
// document calls it 1.5.0. Every version the comment states must parse and compare equal; one that
// cannot be parsed counts as a mismatch.
std::optional<std::string> checkSignedVersion(const std::string& comment, const SemVer& version) {
    for (const std::string& stated : trustedCommentVersions(comment)) {
        const std::optional<SemVer> parsed = parseLooseSemVer(stated);
        if (!parsed || compareSemVer(*parsed, version) != 0) {
            return "the signature is for version " + stated + ", not " + formatSemVer(version);
        }
    }
    return std::nullopt;
}

// The reason no update can be installed with this key, or nothing when it can.
std::optional<std::string> keyProblem(const std::string& pubkey) {
    // A blank key gets its own message, so that a build without a key is told apart from one with
    // a malformed key.
    if (trimmed(pubkey).empty()) return std::string("no update public key is configured");
    const PublicKeyParse key = parseMinisignPublicKey(pubkey);
    if (!key.key) return "the update public key is invalid: " + key.error;
    return std::nullopt;
}

// ---- the update's state ----

constexpr const char* kTrying = "trying";
// These words are written to disk and compared by parseUpdateState. Changing one makes states
// already saved unreadable, and decideAtStart then treats them as having no state.
constexpr const char* kProving = "proving";

}  // namespace

std::unique_ptr<ReceivedRelease> ReleaseInstaller::receive(const std::string&, std::string&) {
    return std::make_unique<HeldInMemory>();
}

std::optional<std::string> ReleaseInstaller::installReceived(const std::string& program,
                                                             ReceivedRelease& release,
                                                             const StartProgram& start) {
    const std::optional<std::string_view> bytes = release.contents();
    // The reason comes from the release itself, which is the one that failed to read its data
    // back.
    if (!bytes) return release.error();
    return install(program, std::string(*bytes), start);
}

PluginResult pluginResult(const CheckOutcome& outcome) {
    // The error is looked at first, so an outcome that carries both an error and an update is
    // reported as a failure.
    if (!outcome.error.empty()) return PluginResult::failure(outcome.error);
    if (!outcome.update) return PluginResult::value("null");
    // Text from the release document may hold invalid UTF-8, on which a strict dump would throw;
    // the replace handler writes a replacement character instead.
    return PluginResult::value(updateRecord(*outcome.update)
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string builtInUpdateKey() { return GRIDLARK_UPDATE_PUBKEY; }

nlohmann::ordered_json updateRecord(const UpdateInfo& info) {
    nlohmann::ordered_json record;
    record["rid"] = info.rid;
    record["version"] = info.version;
    record["currentVersion"] = info.currentVersion;
    // Wrapping the text as JSON gives both branches a common type, so that nullptr turns into a
    // JSON null.
    record["date"] = info.date ? nlohmann::ordered_json(*info.date) : nullptr;
    record["body"] = info.body ? nlohmann::ordered_json(*info.body) : nullptr;
    record["rawJson"] = info.rawJson;
    return record;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Updater::~Updater() {
    // Cancelling comes first, so that a running transfer stops early and the join below does not
    // wait for its full time limit.
    cancel();
    std::thread last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The thread is taken out under the lock but joined outside it. The worker needs the same
        // mutex in finishWork, so joining while holding it would deadlock.
        last.swap(worker_);
    }
    if (!last.joinable()) return;
    if (last.get_id() == std::this_thread::get_id()) {
        last.detach();  // destroyed from its own completion: nothing of ours runs after it
    } else {
        last.join();
    }
}

void Updater::cancel() {
    // Transfers read this flag without the lock, while startWork and finishWork read cancelled_
    // under it. Neither is ever reset, so a cancelled updater stays stopped.
    cancel_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
}

void Updater::check(PluginDone done) {
    // Shared because both the work and the refusal below need the callback. Only one of them calls
    // it: work that startWork refuses never runs.
    auto answer = std::make_shared<PluginDone>(std::move(done));
    const std::optional<std::string> refused = startWork([this, answer] {
        PluginResult result = pluginResult(checkNow());
        // The completion captures only the callback and the result, not the updater, so it can
        // still run from `post` after the updater is gone.
        finishWork(
            [answer, result = std::move(result)]() mutable { (*answer)(std::move(result)); });
    });
    if (refused) (*answer)(PluginResult::failure(*refused));
}

void Updater::downloadAndInstall(std::string rid, PluginDone done) {
    // Looked up on the calling thread, so an unknown handle is answered at once, even while other
    // work is running.
    const std::optional<std::uint32_t> handle = offeredHandle(rid);
    if (!handle) {
        // Only the start of a handle that names nothing goes back, in whole characters.
        return done(PluginResult::failure("no update with handle " +
                                          std::string(utf8Prefix(rid, 32)) + " was offered"));
    }
    auto answer = std::make_shared<PluginDone>(std::move(done));
    const std::optional<std::string> refused = startWork([this, answer, number = *handle] {
        InstallOutcome outcome = installNow(number);
        if (outcome.error.empty()) {
            // The exit function is copied into the completion, which therefore does not touch
            // config_ when it runs later.
            return finishWork([exit = config_.exit] {
                if (exit) exit(0);
            });
        }
        finishWork([answer, error = std::move(outcome.error)]() mutable {
            (*answer)(PluginResult::failure(std::move(error)));
        });
    });
    if (refused) (*answer)(PluginResult::failure(*refused));
}

CheckOutcome Updater::checkNow() {
    // A copy installed by a package is the package manager's to update: the program is
    // current as far as it can tell.
    if (!selfUpdating()) return {};
    if (config_.endpoints.empty()) return failed(kNoEndpoints);
    // An update that could never be installed is not looked for: without a usable key the
    // check ends here, before the page would announce an install.
    if (auto problem = keyProblem(config_.pubkey)) return failed(*problem);
    if (!config_.fetcher) return failed("the updater has no HTTP client");
    const std::optional<SemVer> current = parseSemVer(config_.currentVersion);
    if (!current) return failed("the running version is not a semantic version");
    std::vector<std::string> urls;
    // All endpoints are filled in and checked before the first is asked, so a single insecure
    // entry, even the last, fails the check without any request. The test follows the filling
    // because it must judge the address really used.
    for (const std::string& endpoint : config_.endpoints) {
        urls.push_back(fillPlaceholders(endpoint, config_));
        if (!isHttps(urls.back())) return failed(kInsecure);
    }
    Answer answer = askEndpoints(config_, urls, cancel_);
    // An endpoint's "no update" wins over errors that earlier endpoints left in lastError.
    if (answer.noContent) return {};
    if (!answer.document) return failed(answer.lastError.empty() ? kNoRelease : answer.lastError);
    // Only a strictly newer release is offered: running 1.4.0, a document for 1.4.0 or 1.3.9 gives
    // no update and no error.
    if (compareSemVer(answer.document->version, *current) <= 0) return {};
    const DownloadChoice choice = chooseDownload(*answer.document, platformKeys(config_));
    if (!choice.download) return failed(choice.error);
    CheckOutcome outcome;
    outcome.update = offer(*answer.document, *choice.download);
    return outcome;
}

InstallOutcome Updater::installNow(std::uint32_t rid) {
    // This is a copy, so the mutex is not held during the download.
    const std::optional<Pending> release = pending(rid);
    if (!release) return {"no update with handle " + std::to_string(rid) + " was offered"};
    return {install(*release).value_or("")};
}

// Goes from cheap local checks to the transfer, then verification, then the installer, and returns
// the first problem. Each early return drops `received`, which undoes what it holds.
std::optional<std::string> Updater::install(const Pending& release) {
    if (auto problem = keyProblem(config_.pubkey)) return problem;
    if (!config_.fetcher) return std::string("the updater has no HTTP client");
    if (!config_.installer) return std::string("this build cannot install updates");
    // This address comes from the release document, so the check of the configured endpoints does
    // not cover it.
    if (!isHttps(release.download.url)) {
        return std::string("the download address must use https");
    }
    std::string program;
    if (auto problem = runningProgram(program)) return problem;
    std::string refused;
    // Asked before the download, so that an install that cannot begin costs no transfer.
    const std::unique_ptr<ReceivedRelease> received = config_.installer->receive(program, refused);
    if (!received) return refused;
    if (auto problem = fetchArtifact(config_, release.download.url, cancel_, *received)) {
        return problem;
    }
    const std::optional<std::string_view> bytes = received->contents();
    if (!bytes) return received->error();
    // This must stay ahead of installReceived: nothing downloaded reaches the installer until its
    // signature and version have passed.
    if (auto problem =
            verifyArtifact(config_.pubkey, release.download.signature, *bytes, release.version)) {
        return problem;
    }
    return config_.installer->installReceived(program, *received, config_.start);
}

std::optional<std::string> Updater::runningProgram(std::string& path) {
    // A configured path wins and needs no installer. As elsewhere here, an empty result means
    // success, with `path` filled in.
    if (!config_.executablePath.empty()) {
        path = config_.executablePath;
        return std::nullopt;
    }
    if (!config_.installer) return std::string("this build cannot install updates");
    return config_.installer->runningProgram(path);
}

bool Updater::selfUpdating() {
    std::call_once(locationChecked_, [this] {
        std::string executable;
        // runningProgram returns a reason on failure, so the negation means the file was found. If
        // it was not, the answer is false for this object's lifetime, and checks report no update
        // instead of an error.
        selfUpdating_ = !runningProgram(executable) &&
                        mayReplaceItself(executable, config_.installProbe);
    });
    return selfUpdating_;
}

// Handles are the decimal numbers offer() hands out; anything else names no update.
std::optional<std::uint32_t> Updater::offeredHandle(const std::string& rid) {
    std::uint32_t number = 0;
    const char* end = rid.data() + rid.size();
    const auto [stop, error] = std::from_chars(rid.data(), end, number);
    // The whole text must be one number that fits: "12x" stops early, "4294967296" overflows and
    // "-1" is no unsigned number, so all are refused. pending() takes the mutex, so callers must
    // not hold it.
    if (rid.empty() || error != std::errc() || stop != end || !pending(number)) {
        return std::nullopt;
    }
    return number;
}

UpdateInfo Updater::offer(const ReleaseDocument& doc, const ReleaseDownload& download) {
    UpdateInfo info;
    info.version = formatSemVer(doc.version);
    info.currentVersion = config_.currentVersion;
    info.date = doc.pubDate;
    info.body = doc.notes;
    info.rawJson = doc.raw;
    std::lock_guard<std::mutex> lock(mutex_);
    // Each offer gets a fresh number, starting at 1, and earlier ones stay in the map, so a handle
    // from a previous check can still be installed.
    info.rid = nextRid_++;
    // The address and signature stay here, and an install names them only by handle; the caller
    // cannot supply its own.
    pending_[info.rid] = Pending{doc.version, download};
    return info;
}

std::optional<Updater::Pending> Updater::pending(std::uint32_t rid) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pending_.find(rid);
    if (it == pending_.end()) return std::nullopt;
    return it->second;
}

// Holds the lock throughout, so two callers cannot both find busy_ off. The work must end by
// calling finishWork, or busy_ stays on and all later work is refused.
std::optional<std::string> Updater::startWork(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return std::string(kCancelled);
    if (busy_) return std::string(kBusy);
    // The last worker has finished its work (busy_ is off); at most its last steps remain.
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();  // started from its own completion, which then simply returns
        } else {
            // Assigning to a std::thread that is still joinable ends the process, so the old
            // worker must be joined or detached first.
            worker_.join();
        }
    }
    try {
        worker_ = std::thread(std::move(work));
    } catch (const std::system_error& error) {
        // busy_ is still off here, so a later call may try again.
        return "the updater could not start its work: " + std::string(error.what());
    }
    // Set after the thread starts, yet in the right order: finishWork needs the mutex held here,
    // so even very short work cannot clear the flag before it is set.
    busy_ = true;
    return std::nullopt;
}

void Updater::finishWork(std::function<void()> completion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the completion is delivered, and the lock is released too, so that the
        // completion can itself start the next check or install.
        busy_ = false;
        if (cancelled_) return;  // nobody waits for the answer any more
    }
    deliver(std::move(completion));
}

void Updater::deliver(std::function<void()> completion) {
    if (config_.post) {
        config_.post(std::move(completion));
    } else {
        completion();
    }
}

std::optional<std::string> verifyArtifact(const std::string& pubkey,
                                          const std::string& signatureField, std::string_view bytes,
                                          const SemVer& version) {
    const PublicKeyParse key = parseMinisignPublicKey(pubkey);
    if (!key.key) return "the update public key is invalid: " + key.error;
    // Blanks and line ends around the field are dropped before decoding; the decoded text is then
    // parsed as a signature file.
    const std::optional<std::string> text = decodeBase64(trimmed(signatureField));
    if (!text) return std::string("the release signature is not valid Base64 text");
    const SignatureParse signature = parseMinisignSignature(*text);
    if (!signature.signature) return "the release signature is invalid: " + signature.error;
    // The trusted comment is consulted for its version only after the signature has been verified
    // against the bytes.
    if (auto problem = verifyMinisign(*key.key, *signature.signature, bytes)) return problem;
    return checkSignedVersion(signature.signature->trustedComment, version);
}

std::string formatUpdateState(const UpdateState& state) {
    nlohmann::ordered_json text;
    text["phase"] = state.phase == UpdatePhase::proving ? kProving : kTrying;
    text["program"] = state.program;
    text["trial"] = state.trial;
    text["cleanRuns"] = state.cleanRuns;
    // The program identity must be valid UTF-8, since this dump throws on anything else.
    return text.dump() + "\n";
}

std::optional<UpdateState> parseUpdateState(std::string_view text) {
    // With exceptions turned off, broken or cut-off text gives a discarded value, which is not an
    // object and so ends in "no state" below.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto phase = parsed.find("phase");
    const auto program = parsed.find("program");
    const auto trial = parsed.find("trial");
    const auto cleanRuns = parsed.find("cleanRuns");
    // Phase and program are required; trial and cleanRuns may be missing and then keep their
    // default of 0.
    if (phase == parsed.end() || !phase->is_string() || program == parsed.end() ||
        !program->is_string() || program->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    UpdateState state;
    const std::string& name = phase->get_ref<const std::string&>();
    if (name == kTrying) {
        state.phase = UpdatePhase::trying;
    } else if (name == kProving) {
        state.phase = UpdatePhase::proving;
    } else {
        return std::nullopt;
    }
    state.program = program->get<std::string>();
    if (trial != parsed.end()) {
        // Negative numbers, fractions and strings are refused here. The range check then uses the
        // unsigned value, before it is converted.
        if (!trial->is_number_unsigned()) return std::nullopt;
        const auto value = trial->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return std::nullopt;
        state.trial = static_cast<long long>(value);
    }
    if (cleanRuns != parsed.end()) {
        // The bound is tested before the conversion to int: 1000 is accepted, 1001 makes the whole
        // state unreadable.
        if (!cleanRuns->is_number_unsigned() || cleanRuns->get<std::uint64_t>() > 1000) {
            return std::nullopt;
        }
        state.cleanRuns = cleanRuns->get<int>();
    }
    return state;
}

// Only decides; the caller carries out the step. The order of the tests matters, as later ones
// rely on what earlier ones ruled out.
StartStep decideAtStart(const StartFindings& found) {
    if (!found.state) {
        // No readable state. A previous program kept without one comes from an install that
        // never finished (an older version's, or a state torn while written): it is put back,
        // unless it is only a second name of the program that is there.
        if (found.previousKept) {
            return found.previousIsProgram ? StartStep::forget : StartStep::rollBack;
        }
        // With no previous program kept there is nothing to put back; an unreadable state is
        // merely cleared away.
        return found.stateFound ? StartStep::forget : StartStep::none;
    }
    const UpdateState& state = *found.state;
    if (state.phase == UpdatePhase::trying) {
        // The installing program has gone without seeing the new one start.
        return found.programIsNew && found.previousKept ? StartStep::rollBack : StartStep::forget;
    }
    // Someone else has put a program there, or there is nothing to go back to.
    if (!found.programIsNew || !found.previousKept) return StartStep::forget;
    // Must precede the trial test below: a running trial also has a non-zero number, and would be
    // taken for a dead one and rolled back.
    if (found.trialRunning) return StartStep::wait;
    // The last judged run ended without saying it ended cleanly: it died.
    if (state.trial != 0) return StartStep::rollBack;
    // Reached only with no trial recorded, so this run becomes the one that is judged.
    return StartStep::tryNew;
}

ExitStep decideAtExit(const ExitFindings& found, long provenAfterSeconds) {
    // Only the judged process may change the state, and only while the new program is in place
    // with the old one beside it. Other runs end without effect.
    if (!found.state || found.state->phase != UpdatePhase::proving || !found.isTrial ||
        !found.programIsNew || !found.previousKept) {
        return ExitStep::none;
    }
    // Tested before the run time, so a run that failed after an hour is still rolled back.
    if (!found.clean) return ExitStep::rollBack;
    // The ending run is counted in. With the default limits, a first clean run of 20 seconds gives
    // 0 + 1 and is only counted; a second gives 1 + 1 and confirms. A first clean run of 75
    // seconds confirms at once.
    if (found.state->cleanRuns + 1 >= kProvenAfterCleanRuns ||
        found.upSeconds >= provenAfterSeconds) {
        return ExitStep::confirm;
    }
    return ExitStep::countCleanRun;
}

}  // namespace gridlark::host
