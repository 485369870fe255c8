#include "meta/fx_motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "meta/motif_painter.hpp"

namespace gridlark {

namespace {

constexpr std::string_view kGoldLight = "#ffe48a";
constexpr std::string_view kGoldAccent = "#e0a225";
constexpr double kSpriteCentre = FxMotion::kSpriteSize / 2.0;
constexpr double kSpriteRadius = 20;

// The motifs of a kind and the main colours each is drawn in, in order.
struct SpriteSet {
    std::vector<std::string_view> motifs;
    std::vector<std::string> colours;
};

SpriteSet spriteSet(std::string_view kind, const Palette& p, const std::string& light,
                    const std::string& accent) {
    if (kind == "snow") return {{"snowflake"}, {light, accent}};
    if (kind == "petals") return {{"blossom"}, {light, accent}};
    if (kind == "leaves") return {{"leaf"}, {p.base, p.accent, "#e8b030"}};
    if (kind == "confetti") return {{"confetti", "firework"}, {p.accent, p.glow, p.base, "#7ee0a8"}};
    if (kind == "bats") return {{"bat", "pumpkin"}, {"#1a1024", p.base}};
    if (kind == "stars") return {{"star", "crescent"}, {light, accent}};
    if (kind == "lanterns") return {{"lantern", "star"}, {light, accent}};
    return {{"sun"}, {light, accent}};  // sunbeams, and any kind this version does not know
}

bool rises(std::string_view kind) { return kind == "lanterns" || kind == "sunbeams"; }

}  // namespace

bool knownFxKind(std::string_view kind) {
    for (std::string_view k : {"none", "snow", "petals", "leaves", "confetti", "bats", "stars",
                               "lanterns", "sunbeams"}) {
        if (k == kind) return true;
    }
    return false;
}

// The whole-pixel square that holds a particle's sprite at any turn (its diagonal is
// 2√2 × radius), with a pixel to spare for the smoothing at its edges.
FxDirtyRect FxMotion::coverOf(const Particle& p) {
    const double reach = p.radius * std::numbers::sqrt2 + 1;
    const double left = std::floor(p.x - reach), top = std::floor(p.y - reach);
    return {left, top, std::ceil(p.x + reach) - left, std::ceil(p.y + reach) - top};
}

int FxMotion::countFor(std::string_view kind, double w, double h) {
    const double f = kind == "sunbeams" ? 0.4 : 1.0;
    const double n = std::min<double>(kMaxParticles, std::max(0.0, w * h) / kAreaPerParticle) * f;
    return static_cast<int>(std::floor(n + 0.5));
}

double FxMotion::alpha() const {
    return kind_ == "sunbeams" ? 0.22 : kind_ == "lanterns" ? 0.75 : 0.8;
}

void FxMotion::forgetFrame() {
    draws_.clear();
    covers_.clear();
}

void FxMotion::keepAtMost(std::size_t count) {
    if (particles_.size() > count) particles_.resize(count);
}

void FxMotion::refill() {
    const int count = fullCount();
    while (static_cast<int>(particles_.size()) < count) particles_.push_back(spawn(true));
}

void FxMotion::resize(int w, int h) {
    const int oldW = w_, oldH = h_;
    w_ = std::max(0, w);
    h_ = std::max(0, h);
    forgetFrame();
    if (kind_ == "none" || (w_ == oldW && h_ == oldH)) return;

    // The particles spread over the new area as they were over the old one, and their count
    // follows the new area: a small window keeps a few, a big one fills up.
    const int count = countFor(kind_, w_, h_);
    if (static_cast<int>(particles_.size()) > count) particles_.resize(static_cast<std::size_t>(count));
    if (oldW > 0 && oldH > 0) {
        const double sx = static_cast<double>(w_) / oldW, sy = static_cast<double>(h_) / oldH;
        for (Particle& p : particles_) {
            p.x *= sx;
            p.y *= sy;
        }
    } else {
        for (Particle& p : particles_) p = spawn(true);
    }
    while (static_cast<int>(particles_.size()) < count) particles_.push_back(spawn(true));
}

void FxMotion::set(std::string_view kind, const Palette& palette, bool gold) {
    kind_ = std::string(kind);
    particles_.clear();
    sprites_.clear();
    spriteViews_.clear();
    forgetFrame();
    if (kind_ == "none") return;

    const std::string light = gold ? std::string(kGoldLight) : palette.light;
    const std::string accent = gold ? std::string(kGoldAccent) : palette.accent;
    const SpriteSet set = spriteSet(kind_, palette, light, accent);
    for (std::string_view motif : set.motifs) {
        for (const std::string& colour : set.colours) {
            std::unique_ptr<Surface> sprite = graphics_.createSurface(kSpriteSize, kSpriteSize);
            if (!sprite) continue;
            drawMotif(*sprite, motif, kSpriteCentre, kSpriteCentre, kSpriteRadius, colour, accent);
            sprites_.push_back(std::move(sprite));
        }
    }
    for (const auto& sprite : sprites_) spriteViews_.push_back(sprite.get());

    const int count = countFor(kind_, w_, h_);
    particles_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) particles_.push_back(spawn(true));
}

Particle FxMotion::spawn(bool initial) {
    const auto rnd = [this] { return random_.uniform(); };
    const bool bats = kind_ == "bats";
    const bool up = rises(kind_);
    Particle p;
    if (kind_ == "snow") {
        p.radius = 4 + 7 * rnd();
    } else if (kind_ == "lanterns") {
        p.radius = 9 + 8 * rnd();
    } else if (bats) {
        p.radius = 8 + 8 * rnd();
    } else if (kind_ == "sunbeams") {
        p.radius = 10 + 14 * rnd();
    } else {
        p.radius = 6 + 7 * rnd();
    }
    p.x = rnd() * w_;
    if (initial) {
        p.y = rnd() * h_;
    } else {
        p.y = up ? h_ + 20.0 : -20.0;
    }
    p.vx = (rnd() - 0.5) * (bats ? 60 : 18);
    if (bats) {
        p.vy = 10;
    } else {
        const double speed = 18 + 30 * rnd();
        p.vy = up ? -speed : speed;
    }
    p.rotation = 6 * rnd();
    p.spin = (rnd() - 0.5) * 1.5;
    const int n = static_cast<int>(sprites_.size());
    p.sprite = std::clamp(static_cast<int>(std::floor(rnd() * n)), 0, std::max(0, n - 1));
    p.phase = 6 * rnd();
    return p;
}

void FxMotion::step(double dt) {
    dt = std::clamp(dt, 0.0, kMaxStep);
    forgetFrame();
    const bool rocks = kind_ == "lanterns" || kind_ == "bats";
    for (Particle& p : particles_) {
        p.phase += dt;
        p.x += (p.vx + 12 * std::sin(1.3 * p.phase)) * dt;
        p.y += p.vy * dt;
        p.rotation += p.spin * dt;
        if (p.y > h_ + 30.0 || p.y < -40.0 || p.x < -40.0 || p.x > w_ + 40.0) {
            p = spawn(false);  // shows from the next frame on
            continue;
        }
        const double turn = rocks ? 0.2 * std::sin(p.phase) : p.rotation;
        // Origin at the particle, turned: one transform instead of a translate and a rotate.
        const double c = std::cos(turn), sn = std::sin(turn);
        draws_.push_back(ImageDraw{p.sprite, c, sn, -sn, c, p.x, p.y, -p.radius, -p.radius,
                                   2 * p.radius, 2 * p.radius});
        covers_.push_back(coverOf(p));
    }
}

void FxMotion::paint(Surface& s) const {
    s.setGlobalAlpha(alpha());
    // One call for the whole frame: on the web every call into the page has a fixed cost, so a
    // frame makes a handful instead of two per particle.
    s.drawImages(spriteViews_, draws_);
    s.setTransform(1, 0, 0, 1, 0, 0);
    s.setGlobalAlpha(1);
}

}  // namespace gridlark
