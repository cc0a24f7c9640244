// The runtime's error-information records and the thread's slot.
#include "q3_error_info.h"

#include <mutex>
#include <new>
#include <utility>

namespace {

// What the slot asks of the runtime's own records: the slot's hold is a
// reference that does not count as a use of the module.
// {354F3ECE-6800-4C21-827C-A810DDC4D9DE}
constexpr IID IID_ISlotHeld = {0x354F3ECE, 0x6800, 0x4C21, {0x82, 0x7C, 0xA8, 0x10, 0xDD, 0xC4, 0xD9, 0xDE}};

struct ISlotHeld : IUnknown {
  // One of the caller's references becomes the slot's hold.
  virtual void intoSlot() = 0;
  // The slot's hold becomes an ordinary reference of the caller.
  virtual void outOfSlot() = 0;
};

HRESULT copyText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

class ErrorRecord final : public IErrorInfo, public ISlotHeld {
 public:
  ErrorRecord(q3::ErrorFields fields, q3::ModuleUse use) : fields_(std::move(fields)), use_(use) { moduleUsed(true); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IErrorInfo)) {
      *object = static_cast<IErrorInfo*>(this);
    } else if (IsEqualGUID(iid, IID_ISlotHeld)) {
      *object = static_cast<ISlotHeld*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return change(+1, 0); }
  ULONG Release() override { return change(-1, 0); }
  void intoSlot() override { change(0, +1); }
  void outOfSlot() override { change(0, -1); }

  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = fields_.guid;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return copyText(fields_.source, source); }
  HRESULT GetDescription(BSTR* description) override { return copyText(fields_.description, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override {
    if (!helpFile) return E_POINTER;
    *helpFile = nullptr;
    return S_OK;
  }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_POINTER;
    *helpContext = 0;
    return S_OK;
  }

 private:
  // Every change of the counts goes through here, so that the module lock
  // follows the references other than the slots' exactly: taken when they
  // rise from none, given back when they fall to none.
  ULONG change(long refs, long slotHolds) {
    long left = 0;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      const bool usedBefore = refs_ > slotHolds_;
      refs_ += refs;
      slotHolds_ += slotHolds;
      const bool usedAfter = refs_ > slotHolds_;
      if (usedAfter != usedBefore) moduleUsed(usedAfter);
      left = refs_;
    }
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  void moduleUsed(bool used) const {
    void (*const step)() = used ? use_.lock : use_.unlock;
    if (step) step();
  }

  ~ErrorRecord() = default;

  const q3::ErrorFields fields_;
  const q3::ModuleUse use_;
  std::mutex mutex_;
  long refs_ = 1;
  long slotHolds_ = 0;
};

// The thread's error information; when it is one of the runtime's records,
// `held` is the same object, holding the slot's reference.
struct ErrorSlot {
  IErrorInfo* info = nullptr;
  ISlotHeld* held = nullptr;

  // Empties the slot; what it held goes to the caller, with one reference.
  IErrorInfo* take() {
    if (held) held->outOfSlot();
    held = nullptr;
    return std::exchange(info, nullptr);
  }
  ~ErrorSlot() {
    if (IErrorInfo* last = take()) last->Release();
  }
};

thread_local ErrorSlot errorSlot;

}  // namespace

namespace q3 {

IErrorInfo* newErrorInfo(ErrorFields fields, ModuleUse use) {
  return new (std::nothrow) ErrorRecord(std::move(fields), use);
}

}  // namespace q3

extern "C" {

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  ISlotHeld* held = nullptr;
  if (info && SUCCEEDED(info->QueryInterface(IID_ISlotHeld, reinterpret_cast<void**>(&held)))) {
    held->intoSlot();  // the reference QueryInterface added is the slot's
  } else if (info) {
    info->AddRef();
  }
  IErrorInfo* previous = errorSlot.take();
  errorSlot.info = info;
  errorSlot.held = held;
  if (previous) previous->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = errorSlot.take();
  return *info ? S_OK : S_FALSE;
}

}  // extern "C"
