/*
 * Keeps the stored texts in a sorted map, with two switches that make reads or writes fail. The
 * interface calls obey the switches, while put and peek go round them so a test can prepare and
 * inspect data.
 */
#include "platform/fake/fake_storage.hpp"

namespace gridlark {

std::optional<std::string> FakeStorage::get(std::string_view key) {
    if (failReads_) return std::nullopt;
    return peek(key);
}

bool FakeStorage::set(std::string_view key, std::string_view value) {
    // Counted before the refusal check, so after one refused and one stored call writeAttempts is
    // 2 and writes is 1.
    ++writeAttempts_;
    if (failWrites_) return false;
    put(key, value);
    ++writes_;
    lastKey_ = key;
    lastValue_ = value;
    return true;
}

bool FakeStorage::remove(std::string_view key) {
    if (failWrites_) return false;
    auto it = data_.find(key);
    if (it != data_.end()) data_.erase(it);
    return true;
}

std::vector<std::string> FakeStorage::keys() {
    std::vector<std::string> out;
    if (failReads_) return out;
    for (const auto& [key, value] : data_) out.push_back(key);
    return out;
}

void FakeStorage::put(std::string_view key, std::string_view value) {
    data_.insert_or_assign(std::string(key), std::string(value));
}

std::optional<std::string> FakeStorage::peek(std::string_view key) const {
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return it->second;
}

}  // namespace gridlark
