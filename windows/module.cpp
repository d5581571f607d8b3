// The DLL's entry points: the class factory of its two classes, unloading,
// and (un)registration for users of the zip (regsvr32); the MSI writes the
// same registry values itself and calls NotifyAssociationChanged() at the
// end of installing and removing.
#include "dots_wic.h"

#include <shlobj.h>

#include <memory>
#include <new>
#include <vector>

#include "registration.h"

namespace dots_wic {

std::atomic<long> g_module_references{0};

namespace {

HINSTANCE g_instance = nullptr;

// Tells the shell that the association of .bid changed
// (SHChangeNotify(SHCNE_ASSOCCHANGED)); false when shell32 or the function
// is not found. shell32 is loaded here, for the (un)registration alone, and
// not with the DLL: a program that only decodes pictures need not load it.
bool notify_association_changed() {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (shell == nullptr) {
        return false;
    }
    // GetProcAddress gives every function as one type; through void(*)()
    // to the function's own.
    using Notify = decltype(&SHChangeNotify);
    const auto notify = reinterpret_cast<Notify>(
        reinterpret_cast<void (*)()>(GetProcAddress(shell, "SHChangeNotify")));
    if (notify != nullptr) {
        notify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    }
    FreeLibrary(shell);
    return notify != nullptr;
}

using Create = HRESULT (*)(REFIID, void**);

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(Create create) : create_(create) { g_module_references.fetch_add(1); }
    ~ClassFactory() { g_module_references.fetch_sub(1); }
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = references_.fetch_sub(1) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return create_(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            g_module_references.fetch_add(1);
        } else {
            g_module_references.fetch_sub(1);
        }
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
    Create create_;
};

// The DLL's own path, for InprocServer32.
bool module_path(std::vector<wchar_t>& path) {
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got =
            GetModuleFileNameW(g_instance, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) {
            return false;
        }
        if (got < path.size()) {
            path.resize(got + 1);
            return true;
        }
        if (path.size() >= 32768) {
            return false;
        }
        path.assign(path.size() * 2, L'\0');
    }
}

HRESULT from_status(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT write_value(HKEY classes, const RegistryValue& v, const std::vector<wchar_t>& path) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(classes, v.key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return from_status(status);
    }
    auto text_bytes = [](const wchar_t* s) {
        return static_cast<DWORD>((std::wcslen(s) + 1) * sizeof(wchar_t));
    };
    switch (v.kind) {
        case ValueKind::text:
            status = RegSetValueExW(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text),
                                    text_bytes(v.text));
            break;
        case ValueKind::module_path:
            status =
                RegSetValueExW(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.data()),
                               text_bytes(path.data()));
            break;
        case ValueKind::number:
            status = RegSetValueExW(key, v.name, 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&v.number), sizeof v.number);
            break;
        case ValueKind::bytes:
            status = RegSetValueExW(key, v.name, 0, REG_BINARY, v.bytes.data(),
                                    static_cast<DWORD>(v.bytes.size()));
            break;
        case ValueKind::key: break;
    }
    RegCloseKey(key);
    return from_status(status);
}

// Takes the table's values out of a shared key, and the key once empty.
void remove_shared(HKEY classes, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(classes, name, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return;
    }
    for (const RegistryValue& v : registry_values()) {
        if (v.kind != ValueKind::key && _wcsicmp(v.key, name) == 0) {
            RegDeleteValueW(key, v.name);
        }
    }
    DWORD subkeys = 0;
    DWORD values = 0;
    const LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                            nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) {
        RegDeleteKeyW(classes, name);
    }
}

HRESULT unregister(HKEY classes) {
    HRESULT result = S_OK;
    for (const wchar_t* name : owned_keys()) {
        const LSTATUS status = RegDeleteTreeW(classes, name);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            result = from_status(status);
        }
        RegDeleteKeyW(classes, name);
    }
    for (const wchar_t* name : shared_keys()) {
        remove_shared(classes, name);
    }
    return result;
}

HKEY open_classes() {
    HKEY classes = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClassesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &classes, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return classes;
}

}  // namespace
}  // namespace dots_wic

using namespace dots_wic;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    Create create = nullptr;
    if (IsEqualCLSID(clsid, kDecoderClsid)) {
        create = create_decoder;
    } else if (IsEqualCLSID(clsid, kThumbnailClsid)) {
        create = create_thumbnail_provider;
    } else {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    ClassFactory* factory = new (std::nothrow) ClassFactory(create);
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow() {
    return g_module_references.load() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
    std::vector<wchar_t> path;
    if (!module_path(path)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    HKEY classes = open_classes();
    if (classes == nullptr) {
        return E_ACCESSDENIED;
    }
    HRESULT hr = S_OK;
    for (const RegistryValue& v : registry_values()) {
        hr = write_value(classes, v, path);
        if (FAILED(hr)) {
            break;
        }
    }
    if (FAILED(hr)) {
        unregister(classes);  // nothing half-registered
    }
    RegCloseKey(classes);
    static_cast<void>(notify_association_changed());
    return hr;
}

STDAPI DllUnregisterServer() {
    HKEY classes = open_classes();
    if (classes == nullptr) {
        return E_ACCESSDENIED;
    }
    const HRESULT hr = unregister(classes);
    RegCloseKey(classes);
    static_cast<void>(notify_association_changed());
    return hr;
}

// The MSI's custom action (a DLL entry point of an installed file): the
// shell learns that .bid has a new thumbnail provider, or has none any more,
// without a restart. The handle of the install is not used. ERROR_SUCCESS,
// or ERROR_PROC_NOT_FOUND when the shell could not be told (the MSI goes on
// either way).
extern "C" UINT WINAPI NotifyAssociationChanged(ULONG) {
    return notify_association_changed() ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND;
}
