#pragma once
// An in-memory Storage for tests: it can be told to refuse reads or writes,
// and it records the writes it is asked for so a test can inspect them.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage.hpp"

namespace gridlark {

class FakeStorage : public Storage {
public:
    std::optional<std::string> get(std::string_view key) override;
    bool set(std::string_view key, std::string_view value) override;
    bool remove(std::string_view key) override;
    std::vector<std::string> keys() override;

    // While on, get returns nullopt and keys an empty list.
    void failReads(bool on) { failReads_ = on; }
    // While on, set and remove are refused and change nothing (storage full or off).
    void failWrites(bool on) { failWrites_ = on; }

    // Puts a value in place without counting it as a write (test set-up).
    void put(std::string_view key, std::string_view value);
    // The stored value, regardless of failReads.
    std::optional<std::string> peek(std::string_view key) const;

    // Calls of set, refused ones included.
    int writeAttempts() const { return writeAttempts_; }
    // Calls of set that stored their value.
    int writes() const { return writes_; }
    // Key and value of the last stored write; empty before the first one.
    const std::string& lastKey() const { return lastKey_; }
    const std::string& lastValue() const { return lastValue_; }

private:
    std::map<std::string, std::string, std::less<>> data_;
    bool failReads_ = false;
    bool failWrites_ = false;
    int writeAttempts_ = 0;
    int writes_ = 0;
    std::string lastKey_;
    std::string lastValue_;
};

}  // namespace gridlark
