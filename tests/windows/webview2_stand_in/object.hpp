#pragma once
// What every object of the stand-in shares: COM reference counting and QueryInterface, the
// record of each call, and the runtime's failure modes: once its browser process has exited
// (or its view was closed) an object answers every call with
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE), as the real runtime's dead objects do.

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/windows/webview2_stand_in/record.hpp"

namespace gridlark::stand_in {

// A browser process, or a view until its controller is closed.
struct Life {
    const char* what;  // "browser process exited", "controller closed"
    bool ended = false;
};

class Object {
public:
    Object(const char* kind, std::vector<std::shared_ptr<Life>> lives = {});
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const char* kind() const { return kind_; }
    int number() const { return number_; }
    bool ended() const;

protected:
    // Answers IUnknown and the `implemented` interfaces with `self`; records the ids asked for.
    HRESULT answerQueryInterface(REFIID iid, void** out, IUnknown* self,
                                 std::span<const IID* const> implemented);
    ULONG addRef() { return ++references_; }
    ULONG release();

    // Records "<kind>.<method>" with `fields`; S_OK, or the dead-object error (recorded with
    // it) when the object's browser process or view has ended.
    HRESULT enter(const char* method, Json fields = Json::object());
    // Records a method the stand-in does not implement; E_NOTIMPL (or the dead-object error).
    HRESULT notImplemented(const char* declaredBy, const char* method);
    // BOOL properties (get_X / put_X), by name; not implemented unless a class says otherwise.
    virtual HRESULT getBool(const char* name, BOOL* value);
    virtual HRESULT putBool(const char* name, BOOL value);

private:
    const char* kind_;
    int number_;
    std::vector<std::shared_ptr<Life>> lives_;
    std::atomic<ULONG> references_{1};
};

// Holds one COM reference.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds (a new object's first one).
    static Ref adopt(T* p) {
        Ref out;
        out.p_ = p;
        return out;
    }
    explicit Ref(T* p) : p_(p) {
        if (p_ != nullptr) p_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.p_) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_ != nullptr) p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace gridlark::stand_in
