#include "host/updater.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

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
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string fillPlaceholders(std::string url, const UpdaterConfig& config) {
    const std::string bundle = config.bundleType.empty() ? "unknown" : config.bundleType;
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
    request.cancel = &cancel;
    return request;
}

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
        if (response.status == 204) {
            answer.noContent = true;
            return answer;
        }
        if (!isSuccess(response.status)) continue;
        ReleaseParse parsed = parseReleaseDocument(response.body);
        if (parsed.status == ReleaseParseStatus::invalid) answer.lastError = parsed.error;
        if (parsed.status != ReleaseParseStatus::ok) continue;
        answer.document = std::move(parsed.document);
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

std::optional<std::string> fetchArtifact(const UpdaterConfig& config, const std::string& url,
                                         const std::atomic<bool>& cancel, std::string& bytes) {
    if (!isHttps(url)) return std::string("the download address must use https");
    FetchResponse response =
        config.fetcher->fetch(cancellable(url, "application/octet-stream", config.maxDownloadBytes,
                                          config.downloadTimeoutSeconds, cancel));
    if (response.failed) return "the download failed: " + response.error;
    if (!isSuccess(response.status)) {
        return "the download failed with HTTP status " + std::to_string(response.status);
    }
    bytes = std::move(response.body);
    return std::nullopt;
}

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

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
    if (trimmed(pubkey).empty()) return std::string("no update public key is configured");
    const PublicKeyParse key = parseMinisignPublicKey(pubkey);
    if (!key.key) return "the update public key is invalid: " + key.error;
    return std::nullopt;
}

// ---- what this machine runs ----

// ELF header fields (the same offsets for 32- and 64-bit files).
constexpr std::size_t kElfClass = 4;
constexpr std::size_t kElfData = 5;
constexpr std::size_t kElfVersion = 6;
constexpr std::size_t kElfOsAbi = 7;
constexpr std::size_t kElfType = 16;     // 2 bytes
constexpr std::size_t kElfMachine = 18;  // 2 bytes
constexpr std::size_t kElfHeadStart = 20;
constexpr unsigned char kOsAbiSystemV = 0;
constexpr unsigned char kOsAbiLinux = 3;
constexpr unsigned kTypeExecutable = 2;
constexpr unsigned kTypeShared = 3;  // position-independent executables are of this type

bool isElf(std::string_view bytes) {
    return bytes.size() >= kElfHeadStart && bytes.substr(0, 4) == "\177ELF";
}

unsigned byteAt(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// A two-byte field in the file's byte order (1: little end first, 2: big end first).
unsigned halfWord(std::string_view bytes, std::size_t at) {
    const unsigned first = byteAt(bytes, at);
    const unsigned second = byteAt(bytes, at + 1);
    return byteAt(bytes, kElfData) == 2 ? (first << 8) | second : (second << 8) | first;
}

constexpr const char* kNotRunnable = "the update is not a program for this system: ";

// The start of the running program's file, the model a new version must match.
std::optional<std::string> runningProgramStart(std::string& head) {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    head.assign(kElfHeadStart, '\0');
    if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) {
        return std::string("the running program could not be read");
    }
    return std::nullopt;
}

// ---- installing ----

std::string errnoText(const std::string& what, int error) {
    return what + ": " + std::generic_category().message(error);
}

std::optional<std::string> runningExecutable(const UpdaterConfig& config, std::string& path) {
    if (!config.executablePath.empty()) {
        path = config.executablePath;
        return std::nullopt;
    }
    std::error_code error;
    path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return "the running program could not be found: " + error.message();
    return std::nullopt;
}

std::optional<std::string> writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return errnoText("the new version could not be written", errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return errnoText("the new version could not be written", errno);
    if (::fchmod(fd, 0755) != 0) return errnoText("the new version could not be marked", errno);
    return std::nullopt;
}

// The temporary file sits in the target's folder so that the rename stays on one file system.
std::string temporaryTemplate(const std::string& target) {
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".update-XXXXXX")).string();
}

// In the forked child (only async-signal-safe calls): a new session, then a grandchild that
// runs the program, so that it is nobody's child once this one has ended.
[[noreturn]] void forkAndExec(char* argv[], int reportFd) {
    ::setsid();
    if (::fork() == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // keep our descriptors out of it
        ::execv(argv[0], argv);
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(reportFd, &error, sizeof error);
        ::_exit(127);
    }
    ::_exit(0);
}

}  // namespace

PluginResult pluginResult(const CheckOutcome& outcome) {
    if (!outcome.error.empty()) return PluginResult::failure(outcome.error);
    if (!outcome.update) return PluginResult::value("null");
    return PluginResult::value(updateRecord(*outcome.update)
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

UpdaterConfig defaultUpdaterConfig() {
    UpdaterConfig config;
    config.endpoints = {std::string(kServerUrl) + "/updates/gridlark/linux.json"};
    config.pubkey = GRIDLARK_UPDATE_PUBKEY;
    config.currentVersion = std::string(kVersion);
    config.fetcher = std::make_shared<CurlFetcher>();
    // std::exit would run static destructors while other threads (the web view's, a worker
    // finishing) still use what they free.
    config.exit = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    config.installProbe = systemInstallProbe();
    return config;
}

nlohmann::ordered_json updateRecord(const UpdateInfo& info) {
    nlohmann::ordered_json record;
    record["rid"] = info.rid;
    record["version"] = info.version;
    record["currentVersion"] = info.currentVersion;
    record["date"] = info.date ? nlohmann::ordered_json(*info.date) : nullptr;
    record["body"] = info.body ? nlohmann::ordered_json(*info.body) : nullptr;
    record["rawJson"] = info.rawJson;
    return record;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Updater::~Updater() {
    cancel();
    std::thread last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    cancel_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
}

void Updater::check(PluginDone done) {
    auto answer = std::make_shared<PluginDone>(std::move(done));
    const std::optional<std::string> refused = startWork([this, answer] {
        PluginResult result = pluginResult(checkNow());
        finishWork(
            [answer, result = std::move(result)]() mutable { (*answer)(std::move(result)); });
    });
    if (refused) (*answer)(PluginResult::failure(*refused));
}

void Updater::downloadAndInstall(std::string rid, PluginDone done) {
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
    for (const std::string& endpoint : config_.endpoints) {
        urls.push_back(fillPlaceholders(endpoint, config_));
        if (!isHttps(urls.back())) return failed(kInsecure);
    }
    Answer answer = askEndpoints(config_, urls, cancel_);
    if (answer.noContent) return {};
    if (!answer.document) return failed(answer.lastError.empty() ? kNoRelease : answer.lastError);
    if (compareSemVer(answer.document->version, *current) <= 0) return {};
    const DownloadChoice choice = chooseDownload(*answer.document, platformKeys(config_));
    if (!choice.download) return failed(choice.error);
    CheckOutcome outcome;
    outcome.update = offer(*answer.document, *choice.download);
    return outcome;
}

InstallOutcome Updater::installNow(std::uint32_t rid) {
    const std::optional<Pending> release = pending(rid);
    if (!release) return {"no update with handle " + std::to_string(rid) + " was offered"};
    return {install(*release).value_or("")};
}

std::optional<std::string> Updater::install(const Pending& release) {
    if (auto problem = keyProblem(config_.pubkey)) return problem;
    if (!config_.fetcher) return std::string("the updater has no HTTP client");
    std::string bytes;
    if (auto problem = fetchArtifact(config_, release.download.url, cancel_, bytes)) {
        return problem;
    }
    if (auto problem =
            verifyArtifact(config_.pubkey, release.download.signature, bytes, release.version)) {
        return problem;
    }
    std::string model;
    if (auto problem = runningProgramStart(model)) return problem;
    if (auto problem = checkRunnable(bytes, model)) return problem;
    std::string target;
    if (auto problem = runningExecutable(config_, target)) return problem;
    if (auto problem = replaceExecutable(target, bytes)) return problem;
    // The previous program stays beside the new one until the new one has started.
    std::optional<std::string> started =
        config_.start ? config_.start(target) : startDetached(target);
    if (!started) {
        dropPrevious(target);
        return std::nullopt;
    }
    if (auto undone = restorePrevious(target)) *started += "; " + *undone;
    return started;
}

bool Updater::selfUpdating() {
    std::call_once(locationChecked_, [this] {
        std::string executable;
        selfUpdating_ = !runningExecutable(config_, executable) &&
                        mayReplaceItself(executable, config_.installProbe);
    });
    return selfUpdating_;
}

// Handles are the decimal numbers offer() hands out; anything else names no update.
std::optional<std::uint32_t> Updater::offeredHandle(const std::string& rid) {
    std::uint32_t number = 0;
    const char* end = rid.data() + rid.size();
    const auto [stop, error] = std::from_chars(rid.data(), end, number);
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
    info.rid = nextRid_++;
    pending_[info.rid] = Pending{doc.version, download};
    return info;
}

std::optional<Updater::Pending> Updater::pending(std::uint32_t rid) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pending_.find(rid);
    if (it == pending_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Updater::startWork(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return std::string(kCancelled);
    if (busy_) return std::string(kBusy);
    // The last worker has finished its work (busy_ is off); at most its last steps remain.
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();  // started from its own completion, which then simply returns
        } else {
            worker_.join();
        }
    }
    try {
        worker_ = std::thread(std::move(work));
    } catch (const std::system_error& error) {
        return "the updater could not start its work: " + std::string(error.what());
    }
    busy_ = true;
    return std::nullopt;
}

void Updater::finishWork(std::function<void()> completion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
                                          const std::string& signatureField,
                                          const std::string& bytes, const SemVer& version) {
    const PublicKeyParse key = parseMinisignPublicKey(pubkey);
    if (!key.key) return "the update public key is invalid: " + key.error;
    const std::optional<std::string> text = decodeBase64(trimmed(signatureField));
    if (!text) return std::string("the release signature is not valid Base64 text");
    const SignatureParse signature = parseMinisignSignature(*text);
    if (!signature.signature) return "the release signature is invalid: " + signature.error;
    if (auto problem = verifyMinisign(*key.key, *signature.signature, bytes)) return problem;
    return checkSignedVersion(signature.signature->trustedComment, version);
}

std::optional<std::string> checkRunnable(std::string_view artifact, std::string_view reference) {
    if (!isElf(reference)) return std::string("the running program could not be read");
    if (!isElf(artifact)) return std::string(kNotRunnable) + "not an ELF executable";
    if (byteAt(artifact, kElfClass) != byteAt(reference, kElfClass)) {
        return std::string(kNotRunnable) + "made for another word size";
    }
    if (byteAt(artifact, kElfData) != byteAt(reference, kElfData) ||
        byteAt(artifact, kElfVersion) != 1) {
        return std::string(kNotRunnable) + "made for another byte order";
    }
    const unsigned abi = byteAt(artifact, kElfOsAbi);
    if (abi != kOsAbiSystemV && abi != kOsAbiLinux) {
        return std::string(kNotRunnable) + "made for another operating system";
    }
    const unsigned type = halfWord(artifact, kElfType);
    if (type != kTypeExecutable && type != kTypeShared) {
        return std::string(kNotRunnable) + "not an executable";
    }
    if (halfWord(artifact, kElfMachine) != halfWord(reference, kElfMachine)) {
        return std::string(kNotRunnable) + "made for another processor";
    }
    return std::nullopt;
}

std::string previousPath(const std::string& target) {
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".previous")).string();
}

std::optional<std::string> replaceExecutable(const std::string& target, const std::string& bytes) {
    std::string temp = temporaryTemplate(target);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errnoText("the new version could not be written", errno);
    std::optional<std::string> problem = writeAll(fd, bytes);
    if (::close(fd) != 0 && !problem) {
        problem = errnoText("the new version could not be written", errno);
    }
    // A second name for the running program, so that it can be put back should the new one
    // not start. One left over from an interrupted install goes first.
    const std::string previous = previousPath(target);
    ::unlink(previous.c_str());
    if (!problem && ::link(target.c_str(), previous.c_str()) != 0) {
        problem = errnoText("the previous version could not be kept", errno);
    }
    if (!problem && ::rename(temp.c_str(), target.c_str()) != 0) {
        problem = errnoText("the new version could not replace the program", errno);
        ::unlink(previous.c_str());
    }
    if (problem) ::unlink(temp.c_str());
    return problem;
}

std::optional<std::string> restorePrevious(const std::string& target) {
    if (::rename(previousPath(target).c_str(), target.c_str()) != 0) {
        return errnoText("the previous version could not be put back", errno);
    }
    return std::nullopt;
}

void dropPrevious(const std::string& target) { ::unlink(previousPath(target).c_str()); }

std::optional<std::string> startDetached(const std::string& path) {
    int report[2];  // the grandchild writes errno here when exec fails; closed by exec
    if (::pipe2(report, O_CLOEXEC) != 0) return errnoText("the new version could not start", errno);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) forkAndExec(argv, report[1]);
    const int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return errnoText("the new version could not start", forkError);
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int execError = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n > 0) return errnoText("the new version could not start", execError);
    return std::nullopt;
}

}  // namespace gridlark::host
