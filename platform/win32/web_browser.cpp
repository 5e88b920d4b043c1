#include "platform/win32/web_browser.h"

#include <exdisp.h>
#include <ole2.h>
#include <ocidl.h>

#include <exception>
#include <new>
#include <utility>

namespace ovsetup::platform::win32 {

namespace {

// By number: the control and its interfaces are ieframe's (shdocvw's on
// older systems), present since Internet Explorer 4.
constexpr CLSID kClsidWebBrowser = {
    0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
constexpr IID kIidWebBrowser2 = {
    0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
constexpr IID kDiidWebBrowserEvents2 = {
    0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
constexpr DISPID kDispidBeforeNavigate2 = 250;
constexpr DISPID kDispidNavigateComplete2 = 252;

WinError FromHresult(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return static_cast<WinError>(HRESULT_CODE(hr));
  if (hr == REGDB_E_CLASSNOTREG || hr == CLASS_E_CLASSNOTAVAILABLE) return ERROR_NOT_SUPPORTED;
  if (hr == E_OUTOFMEMORY) return ERROR_NOT_ENOUGH_MEMORY;
  return ERROR_GEN_FAILURE;
}

std::string Narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  const int length = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(length - 1));
  return out;
}

// A VARIANT argument as the event passes it: by reference or by value.
const VARIANT* Deref(const VARIANT& v) {
  if (v.vt == (VT_BYREF | VT_VARIANT)) return v.pvarVal;
  return &v;
}

}  // namespace

// The container: one object answering for the client site, the in-place
// site and frame, and the event sink. Its methods are called by the
// control from the window thread's message loop; none may throw.
class WebBrowserHost::Site final : public IOleClientSite,
                                   public IOleInPlaceSite,
                                   public IOleInPlaceFrame,
                                   public IDispatch {
 public:
  Site(HWND window, BeforeNavigate before, Navigated navigated)
      : window_(window), before_(std::move(before)), navigated_(std::move(navigated)) {}

  HRESULT Start() {
    HRESULT hr = CoCreateInstance(kClsidWebBrowser, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IOleObject, reinterpret_cast<void**>(&object_));
    if (FAILED(hr)) return hr;
    hr = object_->SetClientSite(static_cast<IOleClientSite*>(this));
    if (FAILED(hr)) return hr;
    RECT rect;
    GetClientRect(window_, &rect);
    hr = object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(this), 0,
                         window_, &rect);
    if (FAILED(hr)) return hr;
    hr = object_->QueryInterface(kIidWebBrowser2, reinterpret_cast<void**>(&browser_));
    if (FAILED(hr)) return hr;
    IConnectionPointContainer* container = nullptr;
    hr = object_->QueryInterface(IID_IConnectionPointContainer,
                                 reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    hr = container->FindConnectionPoint(kDiidWebBrowserEvents2, &point_);
    container->Release();
    if (FAILED(hr)) return hr;
    return point_->Advise(static_cast<IDispatch*>(this), &cookie_);
  }

  HRESULT Go(const std::string& url) {
    if (browser_ == nullptr) return E_UNEXPECTED;
    const int length = MultiByteToWideChar(CP_ACP, 0, url.c_str(), -1, nullptr, 0);
    if (length <= 0) return E_INVALIDARG;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, url.c_str(), -1, wide.data(), length);
    BSTR address = SysAllocString(wide.c_str());
    if (address == nullptr) return E_OUTOFMEMORY;
    VARIANT empty;
    VariantInit(&empty);
    const HRESULT hr = browser_->Navigate(address, &empty, &empty, &empty, &empty);
    SysFreeString(address);
    return hr;
  }

  void Resize(int width, int height) {
    if (object_ == nullptr) return;
    IOleInPlaceObject* in_place = nullptr;
    if (SUCCEEDED(object_->QueryInterface(IID_IOleInPlaceObject,
                                          reinterpret_cast<void**>(&in_place)))) {
      RECT rect = {0, 0, width, height};
      in_place->SetObjectRects(&rect, &rect);
      in_place->Release();
    }
  }

  void Stop() {
    before_ = nullptr;
    navigated_ = nullptr;
    if (point_ != nullptr) {
      if (cookie_ != 0) point_->Unadvise(cookie_);
      point_->Release();
      point_ = nullptr;
    }
    if (browser_ != nullptr) {
      browser_->Release();
      browser_ = nullptr;
    }
    if (object_ != nullptr) {
      object_->Close(OLECLOSE_NOSAVE);
      object_->SetClientSite(nullptr);
      object_->Release();
      object_ = nullptr;
    }
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceSite)) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(riid, IID_IOleInPlaceUIWindow) ||
               IsEqualIID(riid, IID_IOleInPlaceFrame)) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, kDiidWebBrowserEvents2)) {
      *out = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (for the in-place site and the frame alike)
  STDMETHODIMP GetWindow(HWND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = window_;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                LPRECT position, LPRECT clip,
                                LPOLEINPLACEFRAMEINFO info) override {
    if (frame == nullptr || doc == nullptr || position == nullptr || clip == nullptr ||
        info == nullptr) {
      return E_POINTER;
    }
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *doc = nullptr;
    GetClientRect(window_, position);
    *clip = *position;
    info->fMDIApp = FALSE;
    info->hwndFrame = GetAncestor(window_, GA_ROOT);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT rect) override {
    IOleInPlaceObject* in_place = nullptr;
    if (rect != nullptr && object_ != nullptr &&
        SUCCEEDED(object_->QueryInterface(IID_IOleInPlaceObject,
                                          reinterpret_cast<void**>(&in_place)))) {
      in_place->SetObjectRects(rect, rect);
      in_place->Release();
    }
    return S_OK;
  }

  // IOleInPlaceUIWindow / IOleInPlaceFrame: no menus or tool bars.
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDispatch: the browser's events, of which two matter.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    try {
      if (id == kDispidBeforeNavigate2 && params != nullptr && params->cArgs == 7) {
        // Arguments come last first: the address is the second, the
        // cancel flag the last.
        const VARIANT* url = Deref(params->rgvarg[5]);
        VARIANT& cancel = params->rgvarg[0];
        const std::string address = url->vt == VT_BSTR ? Narrow(url->bstrVal) : std::string();
        if (before_ && !before_(address) && cancel.vt == (VT_BYREF | VT_BOOL)) {
          *cancel.pboolVal = VARIANT_TRUE;
        }
      } else if (id == kDispidNavigateComplete2 && params != nullptr && params->cArgs == 2) {
        const VARIANT* url = Deref(params->rgvarg[0]);
        if (navigated_ && url->vt == VT_BSTR) navigated_(Narrow(url->bstrVal));
      }
    } catch (...) {
      // The callers keep their own failures; nothing crosses into the
      // control.
    }
    return S_OK;
  }

 private:
  ~Site() = default;

  ULONG refs_ = 1;
  HWND window_;
  BeforeNavigate before_;
  Navigated navigated_;
  IOleObject* object_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

WebBrowserHost::~WebBrowserHost() { Destroy(); }

WinError WebBrowserHost::Create(HWND window, BeforeNavigate before, Navigated navigated) {
  Destroy();
  site_ = new (std::nothrow) Site(window, std::move(before), std::move(navigated));
  if (site_ == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const HRESULT hr = site_->Start();
  if (FAILED(hr)) {
    Destroy();
    return FromHresult(hr);
  }
  return kErrorSuccess;
}

WinError WebBrowserHost::Navigate(const std::string& url) {
  if (site_ == nullptr) return ERROR_INVALID_HANDLE;
  const HRESULT hr = site_->Go(url);
  return FAILED(hr) ? FromHresult(hr) : kErrorSuccess;
}

void WebBrowserHost::Resize(int width, int height) {
  if (site_ != nullptr) site_->Resize(width, height);
}

void WebBrowserHost::Destroy() {
  if (site_ == nullptr) return;
  Site* site = std::exchange(site_, nullptr);
  site->Stop();
  site->Release();
}

}  // namespace ovsetup::platform::win32
