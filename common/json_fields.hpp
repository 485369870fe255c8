#pragma once
// Readers for fields of outside JSON documents (saves, stores, season files,
// server answers). A field of the wrong type reads as absent; nothing here
// throws. Documents keep their key order so unknown keys survive a round trip.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gridlark {

using Json = nlohmann::ordered_json;

// The value under `key` of an object; null when `obj` is no object or has no such key.
const Json* jsonField(const Json& obj, std::string_view key);

// An integer, also from a whole-number float (1e3, 5.0); none for anything
// else, for fractions and for values outside the signed 64-bit range.
std::optional<std::int64_t> jsonInteger(const Json& value);

// Each reader leaves `out` unchanged when the key is missing or of the wrong type.
void readInt(const Json& obj, std::string_view key, std::int64_t& out);
void readText(const Json& obj, std::string_view key, std::string& out);
void readBool(const Json& obj, std::string_view key, bool& out);

// The entries of `obj` whose keys are not in `known`, in stored order.
Json unknownKeys(const Json& obj, std::span<const std::string_view> known);

// Adds the entries of `extra` that `doc` does not hold yet, in their order.
void appendUnknown(Json& doc, const Json& extra);

}  // namespace gridlark
