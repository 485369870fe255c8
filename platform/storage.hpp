#pragma once
// The persistent key-value store the game keeps its documents in.
//
// Every operation reports failure as a value (no text, false, an empty list)
// and never throws: a store that is switched off or full must not stop the
// game, which then goes on with what it has in memory.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridlark {

class Storage {
public:
    virtual ~Storage() = default;

    // The text stored under `key`; nullopt when there is none or it cannot be read.
    virtual std::optional<std::string> get(std::string_view key) = 0;
    // Stores `value` under `key`, replacing what was there; false when refused.
    virtual bool set(std::string_view key, std::string_view value) = 0;
    // Removes `key`; false when refused. Removing a missing key succeeds.
    virtual bool remove(std::string_view key) = 0;
    // Every stored key; empty when the store cannot be read.
    virtual std::vector<std::string> keys() = 0;
};

}  // namespace gridlark
