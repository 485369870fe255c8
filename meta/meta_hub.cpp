#include "meta/meta_hub.hpp"

namespace gridlark {

// The hub's state; filled in by init.
struct MetaHub::State {
    explicit State(MetaPlatform platform) : p(std::move(platform)) {}
    MetaPlatform p;
    bool ready = false;
    bool debug = false;
    std::string tab = "season";
    std::string shopTab = "looks";
    std::string updateStatus;
};

MetaHub::MetaHub(MetaPlatform platform) : s_(std::make_unique<State>(std::move(platform))) {}
MetaHub::~MetaHub() = default;

void MetaHub::init(const GameHost&) { s_->ready = true; }
void MetaHub::points(std::int64_t) {}
void MetaHub::autoDaily() {}
std::string MetaHub::menuHtml() { return {}; }
int MetaHub::readyCount() { return 0; }
void MetaHub::refreshSeason() {}
double MetaHub::now() { return s_->p.clock.nowMs(); }
bool MetaHub::setNow(std::string_view) { return false; }
const Item* MetaHub::item(std::string_view) const { return nullptr; }
const Item* MetaHub::equipped(std::string_view) const { return nullptr; }
void MetaHub::equip(const Item&) {}
void MetaHub::applyFx() {}
void MetaHub::open(std::string_view) {}
void MetaHub::close() {}
void MetaHub::onClick(std::string_view, std::string_view) {}
void MetaHub::rewarded(const Reward&) {}
std::string MetaHub::rewardHtml(const Reward&) const { return {}; }
void MetaHub::toast(std::string_view) {}
void MetaHub::notice(std::string_view) {}
void MetaHub::paint() {}
void MetaHub::addEnd(Element&) {}
std::string MetaHub::shareHtml(std::string_view) const { return {}; }
std::string MetaHub::moreGamesHtml(int) { return {}; }
void MetaHub::share(std::string_view) {}
void MetaHub::openGame(std::string_view) {}
void MetaHub::open_(std::string_view) {}
void MetaHub::sync() {}
bool MetaHub::ready() const { return s_->ready; }
bool MetaHub::debugMode() const { return s_->debug; }
const std::string& MetaHub::tab() const { return s_->tab; }
const std::string& MetaHub::shopTab() const { return s_->shopTab; }
const std::string& MetaHub::updateStatus() const { return s_->updateStatus; }
Json MetaHub::debug() { return Json::object(); }

const std::vector<OtherGame>& otherGames() {
    static const std::vector<OtherGame> games;
    return games;
}

}  // namespace gridlark
