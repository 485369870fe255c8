/*
 * Turns the body of an update answer into a checked ReleaseDocument and later picks a download
 * from it. The reader takes version, notes and date first, then either the platforms object or a
 * top-level url and signature. Helpers return a problem as an optional string, so an empty
 * optional means success, and the first problem ends the reading and becomes the error text.
 * Entries inside platforms are not checked while parsing, only when chooseDownload reaches the
 * matching one.
 */
#include "host/release_document.hpp"

#include "common/calendar.hpp"

namespace gridlark::host {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDateShape = "expected a date and time like 2024-05-01T12:00:00Z";

// Reads fixed-width decimal fields and separators from the front of a text.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // Consumes exactly `width` digits or nothing, since the text advances only after all of them
    // pass. `out` may hold a partial value after a failure: "2x" with width 2 leaves 2 there.
    bool number(int width, int& out) {
        if (text_.size() < static_cast<std::size_t>(width)) return false;
        out = 0;
        for (int i = 0; i < width; ++i) {
            const char c = text_[static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        text_.remove_prefix(static_cast<std::size_t>(width));
        return true;
    }
    // Consumes one character when it is any of those in `anyOf`, so "Tt" means either case, not a
    // two-letter text.
    bool take(std::string_view anyOf) {
        if (text_.empty() || anyOf.find(text_.front()) == std::string_view::npos) return false;
        text_.remove_prefix(1);
        return true;
    }
    // Consumes a run of digits of any length; false when there is none.
    bool takeDigits() {
        std::size_t n = 0;
        while (n < text_.size() && text_[n] >= '0' && text_[n] <= '9') ++n;
        text_.remove_prefix(n);
        return n > 0;
    }
    bool atEnd() const { return text_.empty(); }

private:
    // What is left to read. It is a view, so the caller's text must outlive the cursor.
    std::string_view text_;
};

std::optional<std::string> outOfRange(const char* what, int value) {
    return std::string(what) + ' ' + std::to_string(value) + " is out of range";
}

// The offset: "Z" (either case) or +hh:mm / -hh:mm.
std::optional<std::string> offsetProblem(Cursor& c) {
    if (c.take("Zz")) return std::nullopt;
    int hours = 0;
    int minutes = 0;
    // The reads depend on their order: each starts where the previous one stopped, and the first
    // failure skips the rest.
    if (!c.take("+-") || !c.number(2, hours) || !c.take(":") || !c.number(2, minutes)) {
        return std::string(kDateShape);
    }
    if (hours > 23) return outOfRange("offset hour", hours);
    if (minutes > 59) return outOfRange("offset minute", minutes);
    return std::nullopt;
}

// Reads an optional text field; null counts as absent, any other kind is an error.
std::optional<std::string> optionalText(const Json& doc, const char* key,
                                        std::optional<std::string>& out) {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return "invalid value for `" + std::string(key) + "`: expected text";
    out = it->get<std::string>();
    return std::nullopt;
}

std::string notSet(const char* key) {
    return "the `" + std::string(key) + "` field was not set on the updater response";
}

// Reads url and signature from a single document's top level or a platform entry.
std::optional<std::string> readDownload(const Json& entry, ReleaseDownload& out) {
    // A platform entry that is not an object is reported as a missing url.
    if (!entry.is_object()) return notSet("url");
    const auto url = entry.find("url");
    if (url == entry.end() || !url->is_string()) return notSet("url");
    const auto signature = entry.find("signature");
    if (signature == entry.end() || !signature->is_string()) return notSet("signature");
    // Written only after both fields have passed, so a failure leaves `out` untouched.
    out.url = url->get<std::string>();
    out.signature = signature->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> readVersion(const Json& doc, SemVer& out) {
    auto it = doc.find("version");
    // `name` is consulted only when the `version` key is absent. A null `version` is reported as
    // not set even if `name` holds text.
    if (it == doc.end()) it = doc.find("name");
    if (it == doc.end() || it->is_null()) return notSet("version");
    if (!it->is_string()) return "invalid value for `version`: expected text";
    const std::string text = it->get<std::string>();
    const std::optional<SemVer> version = parseLooseSemVer(text);
    if (!version) return "invalid value for `version`: \"" + text + "\" is not a semantic version";
    out = *version;
    return std::nullopt;
}

std::optional<std::string> readDate(const Json& doc, std::optional<std::string>& out) {
    if (auto problem = optionalText(doc, "pub_date", out)) return problem;
    if (!out) return std::nullopt;
    if (auto problem = rfc3339Problem(*out)) return "invalid value for `pub_date`: " + *problem;
    return std::nullopt;
}

std::optional<std::string> readFields(const Json& doc, ReleaseDocument& out) {
    if (auto problem = readVersion(doc, out.version)) return problem;
    if (auto problem = optionalText(doc, "notes", out.notes)) return problem;
    if (auto problem = readDate(doc, out.pubDate)) return problem;
    // The presence of the key decides the form. Once it is there, a top-level url and signature
    // are not read, and a null or an array is an error instead of a fall back to the single form.
    if (const auto it = doc.find("platforms"); it != doc.end()) {
        if (!it->is_object()) return "invalid value for `platforms`: expected an object";
        out.platforms = *it;
        return std::nullopt;
    }
    ReleaseDownload single;
    if (auto problem = readDownload(doc, single)) return problem;
    out.single = single;
    return std::nullopt;
}

std::string keyList(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& key : keys) {
        if (!out.empty()) out += ", ";
        out += '`' + key + '`';
    }
    return out;
}

}  // namespace

std::optional<std::string> rfc3339Problem(std::string_view text) {
    Cursor c(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The date and time fields are checked for range only after the whole text has the right
    // shape, so "2024-13-01" alone gets the shape message, not the one about the month.
    if (!c.number(4, year) || !c.take("-") || !c.number(2, month) || !c.take("-") ||
        !c.number(2, day) || !c.take("Tt") || !c.number(2, hour) || !c.take(":") ||
        !c.number(2, minute) || !c.take(":") || !c.number(2, second)) {
        return std::string(kDateShape);
    }
    // The fraction may be missing, but a point needs at least one digit after it: "12:00:00.Z"
    // fails here.
    if (c.take(".") && !c.takeDigits()) return std::string(kDateShape);
    if (auto problem = offsetProblem(c)) return problem;
    if (!c.atEnd()) return std::string(kDateShape);
    if (month < 1 || month > 12) return outOfRange("month", month);
    // The month check has to come first, so that daysInMonth is asked only about months 1 to 12.
    if (day < 1 || day > daysInMonth(year, month)) return outOfRange("day", day);
    if (hour > 23) return outOfRange("hour", hour);
    if (minute > 59) return outOfRange("minute", minute);
    if (second > 60) return outOfRange("second", second);  // 60: a leap second
    return std::nullopt;
}

ReleaseParse parseReleaseDocument(std::string_view body) {
    ReleaseParse result;
    // With exceptions turned off, malformed JSON gives a discarded value. That and any JSON that
    // is not an object return with the default status, notJson.
    Json doc = Json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return result;
    ReleaseDocument parsed;
    if (auto problem = readFields(doc, parsed)) {
        result.status = ReleaseParseStatus::invalid;
        result.error = *problem;
        return result;
    }
    // Moved only now because readFields had to read it; `platforms` was copied out, so it does not
    // depend on `doc`.
    parsed.raw = std::move(doc);
    result.status = ReleaseParseStatus::ok;
    result.document = std::move(parsed);
    return result;
}

DownloadChoice chooseDownload(const ReleaseDocument& doc,
                              const std::vector<std::string>& platformKeys) {
    DownloadChoice choice;
    // `platforms` stays null unless the document carried the object, so its type tells the two
    // forms apart.
    if (!doc.platforms.is_object()) {
        choice.download = doc.single;
        if (!choice.download) choice.error = notSet("url");
        return choice;
    }
    for (const std::string& key : platformKeys) {
        const auto it = doc.platforms.find(key);
        if (it == doc.platforms.end()) continue;
        ReleaseDownload download;
        // The first key present settles the choice. If its entry is bad, that error is returned
        // and later keys are not tried.
        if (auto problem = readDownload(*it, download)) {
            choice.error = *problem;
        } else {
            choice.download = download;
        }
        return choice;
    }
    choice.error = "none of the platform keys " + keyList(platformKeys) +
                   " was found in the release document's `platforms`";
    return choice;
}

}  // namespace gridlark::host
