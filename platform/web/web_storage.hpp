#pragma once
// The persistent store on the browser's localStorage. Reading the store can
// throw (storage switched off, a sandboxed frame) and writing can throw (the
// quota is full): the glue catches both and every failure becomes a value.

#include <emscripten/val.h>

#include "platform/storage.hpp"

namespace gridlark {

class WebStorage : public Storage {
public:
    WebStorage();

    std::optional<std::string> get(std::string_view key) override;
    bool set(std::string_view key, std::string_view value) override;
    bool remove(std::string_view key) override;
    std::vector<std::string> keys() override;

private:
    emscripten::val glue_;
};

}  // namespace gridlark
