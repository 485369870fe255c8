/*
 * Gives the COM objects their shared reference counting, interface lookup and call recording. A
 * method call goes through enter(), which writes one record line and returns S_OK, or an error
 * once a Life the object depends on has ended. Lives are held by shared pointer, so setting one
 * flag kills all the objects that hold it. The unimplemented paths use the same check, so a dead
 * object reports that state ahead of E_NOTIMPL.
 */
#include "tests/windows/webview2_stand_in/object.hpp"

#include <map>
#include <string>

#include "webview2_stubs.hpp"

namespace gridlark::stand_in {
namespace {

// Numbers run separately for each kind, from 1: a missing key starts at 0 and is incremented
// before use. The map has no lock.
int nextNumber(const char* kind) {
    static std::map<std::string, int> counts;
    return ++counts[kind];
}

std::string guidText(REFIID iid) {
    wchar_t text[40] = {};
    ::StringFromGUID2(iid, text, 40);
    return utf8(text);
}

}  // namespace

Object::Object(const char* kind, std::vector<std::shared_ptr<Life>> lives)
    : kind_(kind), number_(nextNumber(kind)), lives_(std::move(lives)) {}

bool Object::ended() const {
    for (const auto& life : lives_) {
        if (life->ended) return true;
    }
    return false;
}

// This does not go through enter(), so an object whose life has ended still answers it.
HRESULT Object::answerQueryInterface(REFIID iid, void** out, IUnknown* self,
                                     std::span<const IID* const> implemented) {
    if (out == nullptr) return E_POINTER;
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const IID* each : implemented) known = known || IsEqualIID(iid, *each);
    const char* name = iidName(iid);
    record(std::string(kind_) + ".QueryInterface",
           {{"obj", number_},
            {"iid", name != nullptr ? std::string(name) : guidText(iid)},
            {"hr", hresultText(known ? S_OK : E_NOINTERFACE)}});
    if (!known) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Every interface of the object is one vtable chain: one pointer answers them all.
    *out = self;
    addRef();
    return S_OK;
}

ULONG Object::release() {
    // The count is kept in a local because the member is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT Object::enter(const char* method, Json fields) {
    Json line = {{"obj", number_}};
    for (auto& [key, value] : fields.items()) line[key] = value;
    HRESULT answer = S_OK;
    // The first ended life in the list supplies the recorded reason.
    for (const auto& life : lives_) {
        if (!life->ended) continue;
        answer = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        line["hr"] = hresultText(answer);
        line["ended"] = life->what;
        break;
    }
    record(std::string(kind_) + "." + method, line);
    return answer;
}

HRESULT Object::notImplemented(const char* declaredBy, const char* method) {
    const HRESULT dead = enter(method, {{"notImplemented", declaredBy}});
    return FAILED(dead) ? dead : E_NOTIMPL;
}

HRESULT Object::getBool(const char* name, BOOL*) {
    return notImplemented("", (std::string("get_") + name).c_str());
}

HRESULT Object::putBool(const char* name, BOOL value) {
    const std::string method = std::string("put_") + name;
    const HRESULT dead = enter(method.c_str(), {{"notImplemented", ""}, {"value", value != FALSE}});
    return FAILED(dead) ? dead : E_NOTIMPL;
}

}  // namespace gridlark::stand_in
