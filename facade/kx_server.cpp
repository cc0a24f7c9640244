// KxServer's identity, life, error information and class information.
#include "kx_server.h"

#include <cstdarg>
#include <new>

#include "kx_logger.h"
#include "kx_module.h"
#include "kx_session.h"
#include "q3_codepage.h"
#include "q3_error_info.h"

namespace {

// The same source name goes into every error record refuse makes and is what GetSource answers;
// GetSource copies it without its terminating zero (size minus one).
constexpr OLECHAR kErrorSource[] = u"IKxServer";

// Where QueryInterface finds each interface on the object.
struct InterfaceEntry {
  const IID* iid;
  void* (*cast)(KxServer*);
};

template <typename Interface>
void* as(KxServer* server) {
  return static_cast<Interface*>(server);
}

// QueryInterface compares the iid against every entry. IDispatch is served by the IKxServer base,
// so late-bound calls reach IKxServer, and both class-information iids map to the
// IProvideClassInfo2 base.
constexpr InterfaceEntry kInterfaces[] = {
    {&IID_IDispatch, [](KxServer* s) -> void* { return static_cast<IKxServer*>(s); }},
    {&IID_IKxServer, as<IKxServer>},
    {&IID_IQuarnelVersion, as<IQuarnelVersion>},
    {&IID_ISupportErrorInfo, as<ISupportErrorInfo>},
    {&IID_IErrorInfo, as<IErrorInfo>},
    {&IID_IConnectionPointContainer, as<IConnectionPointContainer>},
    {&IID_IConnectionPoint, as<IConnectionPoint>},
    {&IID_IProvideClassInfo, as<IProvideClassInfo2>},
    {&IID_IProvideClassInfo2, as<IProvideClassInfo2>},
    {&IID_IKxRowsDone, as<IKxRowsDone>},
};

// The module's lock and unlock, handed with each error record refuse creates.
constexpr q3::ModuleUse kModuleUse{[] { CQuarnel3Module::instance().lock(); },
                                   [] { CQuarnel3Module::instance().unlock(); }};

// Copies exactly `length` characters; a null result means the allocation failed and leaves *out
// null.
HRESULT copyText(const OLECHAR* text, size_t length, BSTR* out) {
  *out = SysAllocStringLen(text, static_cast<UINT>(length));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- creation and life ---------------------------------------------------

kx::ModuleLockHolder::ModuleLockHolder() { CQuarnel3Module::instance().lock(); }
kx::ModuleLockHolder::~ModuleLockHolder() { CQuarnel3Module::instance().unlock(); }

// outer_ starts at the object's own inner unknown, so a stand-alone object delegates to itself;
// create replaces it only for aggregation.
KxServer::KxServer() : inner_(*this), outer_(&inner_) {}

KxServer::~KxServer() {
  // Order outcomes stop first, then replaceSession(nullptr) detaches the session so none of its
  // events reach an object being destroyed.
  orderOutcomes_.stop();
  replaceSession(nullptr);
}

HRESULT KxServer::create(IUnknown* outer, REFIID iid, void** object) {
  KxServer* server = new (std::nothrow) KxServer();
  if (!server) return E_OUTOFMEMORY;
  // A temporary reference keeps the count at one through loadDefaults and QueryInterface. The
  // Release below drops it: after a failure the count goes 1 to 0 and deletes the object; after a
  // successful query it goes 2 to 1, held by the caller.
  server->inner_.AddRef();
  HRESULT hr = server->loadDefaults();
  if (SUCCEEDED(hr)) {
    // The outer unknown is taken only once defaults loaded; the query still goes through inner_,
    // so an aggregator receives the non-delegating unknown.
    if (outer) server->outer_ = outer;
    hr = server->inner_.QueryInterface(iid, object);
  }
  server->inner_.Release();
  return hr;
}

HRESULT KxServer::loadDefaults() {
  try {
    switch (settings_.loadDefaults()) {
      case kx::DefaultsFailure::kNoProfilePath: return refuse("Failed to get profile path");
      case kx::DefaultsFailure::kNoProfileDirectory: return refuse("Failed to create directory for profile");
      case kx::DefaultsFailure::kNone: return S_OK;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Reached only by a failure value the switch does not list.
  return E_FAIL;
}

HRESULT KxServer::InnerUnknown::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<IUnknown*>(this);
  } else {
    for (const InterfaceEntry& entry : kInterfaces) {
      if (IsEqualGUID(iid, *entry.iid)) *object = entry.cast(&owner_);
    }
  }
  if (!*object) return E_NOINTERFACE;
  // The reference is added through the interface returned: IUnknown counts on inner_, the others
  // delegate through outer_.
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

ULONG KxServer::InnerUnknown::AddRef() { return owner_.refs_.fetch_add(1) + 1; }

ULONG KxServer::InnerUnknown::Release() {
  // fetch_sub returns the old count, so minus one is what remains; the last release deletes the
  // whole object.
  const ULONG left = owner_.refs_.fetch_sub(1) - 1;
  if (left == 0) delete &owner_;
  return left;
}

HRESULT KxServer::QueryInterface(REFIID iid, void** object) { return outer_->QueryInterface(iid, object); }
ULONG KxServer::AddRef() { return outer_->AddRef(); }
ULONG KxServer::Release() { return outer_->Release(); }

bool KxServer::addRefIfAlive() {
  ULONG count = refs_.load();
  while (count != 0) {
    // On failure, compare_exchange_weak reloads `count`, spurious failures included, so the loop
    // retries until it adds to a non-zero count; an object already at zero is never revived.
    if (refs_.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

// Goes to inner_, not outer_, so references from addRefIfAlive return to the same count even when
// aggregated.
void KxServer::releaseInternal() { inner_.Release(); }

// ---- error information -----------------------------------------------------

HRESULT KxServer::refuse(const char* format, ...) {
  char message[Utils::kLogMessageSize];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text to fit the buffer and always terminates it.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const std::u16string description = q3::fromAnsi(message);
  {
    // GetDescription reads the description under the same lock.
    boost::lock_guard<boost::mutex> hold(errorLock_);
    errorDescription_ = description;
    hasErrorDescription_ = true;
  }
  Utils::logError("%s", message);
  // The thread's error information is a copy of the object's error, not the
  // object: an error a host never fetched must not keep the object, its
  // session and the module alive.
  if (IErrorInfo* info = q3::newErrorInfo({CLSID_KxServer, kErrorSource, description}, kModuleUse)) {
    SetErrorInfo(0, info);
    info->Release();
  }
  return E_FAIL;
}

// Only IKxServer calls report error information; any other interface answers S_FALSE.
HRESULT KxServer::InterfaceSupportsErrorInfo(REFIID iid) { return IsEqualGUID(iid, IID_IKxServer) ? S_OK : S_FALSE; }

HRESULT KxServer::GetGUID(GUID* guid) {
  if (!guid) return E_POINTER;
  *guid = CLSID_KxServer;
  return S_OK;
}

HRESULT KxServer::GetSource(BSTR* source) {
  if (!source) return E_POINTER;
  return copyText(kErrorSource, std::size(kErrorSource) - 1, source);
}

HRESULT KxServer::GetDescription(BSTR* description) {
  if (!description) return E_POINTER;
  boost::lock_guard<boost::mutex> hold(errorLock_);
  *description = nullptr;
  // Before any refusal the answer is S_OK with a null description.
  if (!hasErrorDescription_) return S_OK;
  return copyText(errorDescription_.data(), errorDescription_.size(), description);
}

HRESULT KxServer::GetHelpFile(BSTR* helpFile) {
  if (!helpFile) return E_POINTER;
  *helpFile = nullptr;
  return S_OK;
}

HRESULT KxServer::GetHelpContext(DWORD* helpContext) {
  if (!helpContext) return E_POINTER;
  *helpContext = 0;
  return S_OK;
}

// ---- connection point container and class information ---------------------

HRESULT KxServer::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points) *points = nullptr;
  return E_NOTIMPL;
}

HRESULT KxServer::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (!IsEqualGUID(iid, IID__IKxClient)) return CONNECT_E_NOCONNECTION;
  *point = this;
  AddRef();
  return S_OK;
}

HRESULT KxServer::GetClassInfo(ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT KxServer::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *guid = IID__IKxClient;
  return S_OK;
}

// ---- rows-done watcher -----------------------------------------------------------

HRESULT KxServer::WatchRows(IDispatch* watcher) {
  // Always S_OK, whatever watchRows does with the watcher.
  watchRows(watcher);
  return S_OK;
}
