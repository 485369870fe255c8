#include "host/updater.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/build_info.hpp"
#include "host/minisign.hpp"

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

Answer askEndpoints(const UpdaterConfig& config, const std::vector<std::string>& urls) {
    Answer answer;
    for (const std::string& url : urls) {
        FetchRequest request{url,
                             {{"Accept", "application/json"}},
                             config.maxDocumentBytes,
                             config.checkTimeoutSeconds};
        const FetchResponse response = config.fetcher->fetch(request);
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
                                         std::string& bytes) {
    if (!isHttps(url)) return std::string("the download address must use https");
    FetchRequest request{url,
                         {{"Accept", "application/octet-stream"}},
                         config.maxDownloadBytes,
                         config.downloadTimeoutSeconds};
    FetchResponse response = config.fetcher->fetch(request);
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
    config.exit = [](int code) { std::exit(code); };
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
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& worker : workers) worker.join();
}

void Updater::check(PluginDone done) {
    runOnWorker([this, done = std::move(done)]() mutable {
        PluginResult result = pluginResult(checkNow());
        deliver([done = std::move(done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    });
}

void Updater::downloadAndInstall(std::string rid, PluginDone done) {
    runOnWorker([this, rid = std::move(rid), done = std::move(done)]() mutable {
        InstallOutcome outcome = installByHandle(rid);
        if (outcome.error.empty()) {
            deliver([exit = config_.exit] {
                if (exit) exit(0);
            });
            return;
        }
        deliver([done = std::move(done), error = std::move(outcome.error)]() mutable {
            done(PluginResult::failure(std::move(error)));
        });
    });
}

CheckOutcome Updater::checkNow() {
    // A copy installed by a package is the package manager's to update: the program is
    // current as far as it can tell.
    if (!selfUpdating()) return {};
    if (config_.endpoints.empty()) return failed(kNoEndpoints);
    if (!config_.fetcher) return failed("the updater has no HTTP client");
    const std::optional<SemVer> current = parseSemVer(config_.currentVersion);
    if (!current) return failed("the running version is not a semantic version");
    std::vector<std::string> urls;
    for (const std::string& endpoint : config_.endpoints) {
        urls.push_back(fillPlaceholders(endpoint, config_));
        if (!isHttps(urls.back())) return failed(kInsecure);
    }
    Answer answer = askEndpoints(config_, urls);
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
    if (trimmed(config_.pubkey).empty()) return {"no update public key is configured"};
    if (!config_.fetcher) return {"the updater has no HTTP client"};
    std::string bytes;
    std::string target;
    std::optional<std::string> problem = fetchArtifact(config_, release->download.url, bytes);
    if (!problem) {
        problem =
            verifyArtifact(config_.pubkey, release->download.signature, bytes, release->version);
    }
    if (!problem) problem = runningExecutable(config_, target);
    if (!problem) problem = replaceExecutable(target, bytes);
    if (!problem) problem = startDetached(target);
    return {problem.value_or("")};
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
InstallOutcome Updater::installByHandle(const std::string& rid) {
    std::uint32_t number = 0;
    const char* end = rid.data() + rid.size();
    const auto [stop, error] = std::from_chars(rid.data(), end, number);
    if (rid.empty() || error != std::errc() || stop != end) {
        return {"no update with handle " + rid.substr(0, 32) + " was offered"};
    }
    return installNow(number);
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

void Updater::runOnWorker(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back(std::move(work));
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

std::optional<std::string> replaceExecutable(const std::string& target, const std::string& bytes) {
    std::string temp = temporaryTemplate(target);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errnoText("the new version could not be written", errno);
    std::optional<std::string> problem = writeAll(fd, bytes);
    if (::close(fd) != 0 && !problem) {
        problem = errnoText("the new version could not be written", errno);
    }
    if (!problem && ::rename(temp.c_str(), target.c_str()) != 0) {
        problem = errnoText("the new version could not replace the program", errno);
    }
    if (problem) ::unlink(temp.c_str());
    return problem;
}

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
