#pragma once
// The release document an update endpoint answers with, and the choice of the download
// for this program's platform.
//
// {"version": "0.2.5", "notes": "...", "pub_date": "2024-05-01T12:00:00Z",
//  "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
// or, single, with "url" and "signature" at the top instead of "platforms". "name" is
// accepted in place of "version"; leading v's of the version are dropped; other keys are
// ignored.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/semver.hpp"

namespace gridlark::host {

struct ReleaseDownload {
    std::string url;
    std::string signature;  // Base64 of the whole minisign signature file text
};

struct ReleaseDocument {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pubDate;  // as written, already checked as RFC 3339
    std::optional<ReleaseDownload> single;
    nlohmann::ordered_json platforms;  // the `platforms` object, null for a single document
    nlohmann::ordered_json raw;        // the whole document
};

enum class ReleaseParseStatus {
    ok,
    notJson,  // the body is not a JSON object: not a release document at all
    invalid,  // a JSON object with a bad or missing field; `error` says which
};

struct ReleaseParse {
    ReleaseParseStatus status = ReleaseParseStatus::notJson;
    std::optional<ReleaseDocument> document;
    std::string error;
};

ReleaseParse parseReleaseDocument(std::string_view body);

// Checks an RFC 3339 date and time ("2024-05-01T12:00:00.5+02:00"); returns the reason it
// does not parse, or nothing when it does.
std::optional<std::string> rfc3339Problem(std::string_view text);

struct DownloadChoice {
    std::optional<ReleaseDownload> download;
    std::string error;
};

// Picks the download: in a per-platform document the entry of the first of `platformKeys`
// present, in a single document the top-level url and signature.
DownloadChoice chooseDownload(const ReleaseDocument& doc,
                              const std::vector<std::string>& platformKeys);

}  // namespace gridlark::host
