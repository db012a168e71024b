/*
 * Declares the COM surface of a filter graph: pure virtual interfaces, the constants their calls
 * take, and the IIDs by which callers query for them. An application builds through one interface,
 * then uses QueryInterface to reach those for control, events or seeking on the same graph. The
 * window and picture methods come from two macro lists, expanded here into pure virtual methods
 * and in the graph's implementation into forwarding bodies. Declaration order fixes each vtable
 * and the IID stands for that layout, so methods must not be reordered, inserted or removed.
 */
#pragma once
// The interfaces applications call on a filter graph: building, control,
// events, configuration, and the video window and picture of its renderer;
// with merits and the classes the graph layer serves.

#include "platform/com/moniker.h"
#include "platform/com/object_with_site.h"
#include "platform/dshow/interfaces.h"
#include "platform/mmtypes/system_classes.h"

using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;
using OAFilterState = LONG;

// Automation's true has all bits set, so code that receives such a LONG should test for nonzero
// instead of comparing with 1.
#define OATRUE (-1)
#define OAFALSE (0)

// Filter merits.
#define MERIT_PREFERRED 0x800000
// Merits are plain numbers in which a larger value ranks first, and the steps between the named
// levels leave room for values in between: 0x600001 ranks just above normal and still below
// preferred.
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
// This is a threshold as well as a level: automatic connection passes over filters registered at
// or below it, and such filters have to be added to a graph explicitly.
#define MERIT_DO_NOT_USE 0x200000
// Both compressor merits lie below MERIT_DO_NOT_USE, so encoders are not pulled into a playback
// graph by themselves. Between the two, hardware ranks first, since 0x100050 is greater than
// 0x100000.
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

// IAMFilterMiscFlags.
#define AM_FILTER_MISC_FLAGS_IS_RENDERER 0x1
// The flags are separate bits, so test them with a mask; a filter that reports both returns 0x3.
#define AM_FILTER_MISC_FLAGS_IS_SOURCE 0x2

// IGraphConfig::Reconnect flags.
#define AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT 0x1
// The Reconnect flags are single bits and can be combined: direct connection together with caching
// of removed filters is 0x1 | 0x2 = 0x3.
#define AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS 0x2
#define AM_GRAPH_CONFIG_RECONNECT_USE_ONLY_CACHED_FILTERS 0x4

MM_GUID(CLSID_DirectShowPluginControl, "8670C736-F614-427B-8ADA-BBADC587194B");

// A filter implements this to state its role outright, which spares the graph from inferring it
// from the filter's pins. It is optional, so a failed QueryInterface for it is an ordinary answer.
struct IAMFilterMiscFlags : IUnknown {
    // Returns the flags themselves and not an HRESULT, so SUCCEEDED and FAILED have no meaning on
    // the result.
    virtual ULONG STDMETHODCALLTYPE GetMiscFlags() = 0;

protected:
    // Protected and non-virtual, here and in the other interfaces: deleting through an interface
    // pointer does not compile, so an object's life ends through Release, and no destructor slot
    // enters the vtable, which would shift the COM layout.
    ~IAMFilterMiscFlags() = default;
};

// Extends IFilterGraph, so its vtable begins with that interface's methods and a pointer to it
// also serves wherever an IFilterGraph is expected.
struct IGraphBuilder : IFilterGraph {
    // Joins the pins directly or through intermediate filters.
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) = 0;
    // Completes the stream from an output pin to renderers.
    virtual HRESULT STDMETHODCALLTYPE Render(IPin* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
    // The new filter comes back through the last parameter, and by COM's rule for output pointers
    // the caller owns that reference and has to release it.
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) = 0;
    // The file is an operating system handle carried in an integer of pointer size, not a path;
    // DWORD_PTR keeps it whole in 64-bit builds.
    virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) = 0;
    // Works together with ShouldOperationContinue: one call asks a lengthy graph operation to
    // stop, and code busy inside that operation polls the other to learn whether to go on. The
    // stop is therefore cooperative and need not take effect at once.
    virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;

protected:
    ~IGraphBuilder() = default;
};

// Adds its methods after those of IGraphBuilder, so the older interface remains a prefix of this
// vtable and code written for it can use the same pointer.
struct IFilterGraph2 : IGraphBuilder {
    // Takes a moniker in place of a file name, for sources such as capture devices that are found
    // by enumeration and have no path.
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context,
                                                                LPCWSTR filterName, IBaseFilter** filter) = 0;
    // Differs from a plain reconnect by its media type argument, with which the caller can name
    // the type that the renewed connection should use.
    virtual HRESULT STDMETHODCALLTYPE ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderEx(IPin* out, DWORD flags, DWORD* context) = 0;

protected:
    ~IFilterGraph2() = default;
};

// Derives from IDispatch so that scripting clients can call it as well. That is why strings are
// BSTR here and filters and collections come back as IDispatch, unlike the similarly named methods
// of IGraphBuilder.
struct IMediaControl : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Run() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // A state change may finish after the call that asked for it has returned. The time limits how
    // long the caller waits for the change to settle, so check the HRESULT before relying on the
    // state.
    virtual HRESULT STDMETHODCALLTYPE GetState(LONG milliseconds, OAFilterState* state) = 0;
    // Shares its name with IGraphBuilder::RenderFile but has a different signature. A class that
    // implements both interfaces has to define both overloads.
    virtual HRESULT STDMETHODCALLTYPE RenderFile(BSTR file) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR file, IDispatch** filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** collection) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** collection) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;

protected:
    ~IMediaControl() = default;
};

// Applications read the graph's event queue here. The usual pattern is to wait on the handle, then
// call GetEvent with a time of zero until it fails, because one signal can stand for several
// queued events.
struct IMediaEvent : IDispatch {
    // A manual-reset event, set while events wait.
    virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) = 0;
    // E_ABORT when none comes within the time.
    virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2,
                                               LONG milliseconds) = 0;
    // In FilterGraph this works on the same queue as GetEvent: it takes out the event that ended
    // playback and leaves the others. A GetEvent loop on another thread can therefore consume the
    // completion first.
    virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG milliseconds, LONG* code) = 0;
    virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG code) = 0;
    virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG code) = 0;
    // Takes the three values that GetEvent delivered, unchanged, because the code decides what the
    // two parameters mean. Callers pair it with each successful GetEvent.
    virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    ~IMediaEvent() = default;
};

// Adds delivery by window message to the waiting and polling of IMediaEvent.
struct IMediaEventEx : IMediaEvent {
    // The message only announces that events are waiting; the window procedure still has to fetch
    // them with GetEvent. The instance value comes back as the message's lParam, which lets one
    // window tell several graphs apart.
    virtual HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* flags) = 0;

protected:
    ~IMediaEventEx() = default;
};

// A forward declaration is enough, since only a pointer to this type appears below.
struct IPinConnection;
// Implemented by the caller of IGraphConfig::Reconfigure. The context and flags given to that call
// are the ones this method receives, so the context can carry the caller's own state without a
// global.
struct IGraphConfigCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reconfigure(PVOID context, DWORD flags) = 0;

protected:
    ~IGraphConfigCallback() = default;
};

struct IGraphConfig : IUnknown {
    // The parameter using_ ends in an underscore because using is a C++ keyword. The abort event
    // lets another thread break off a reconnection that is taking too long.
    virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type, IBaseFilter* using_,
                                                HANDLE abortEvent, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reconfigure(IGraphConfigCallback* callback, PVOID context, DWORD flags,
                                                  HANDLE abortEvent) = 0;
    // Holds a filter outside the graph for intelligent connect to use first.
    virtual HRESULT STDMETHODCALLTYPE AddFilterToCache(IBaseFilter* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumCacheFilter(IEnumFilters** filters) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFilterFromCache(IBaseFilter* filter) = 0;
    // The reference time of the last Run; VFW_E_WRONG_STATE before any.
    virtual HRESULT STDMETHODCALLTYPE GetStartTime(REFERENCE_TIME* start) = 0;
    virtual HRESULT STDMETHODCALLTYPE PushThroughData(IPin* out, IPinConnection* connection, HANDLE abortEvent) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFilterFlags(IBaseFilter* filter, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFilterFlags(IBaseFilter* filter, DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFilterEx(IBaseFilter* filter, DWORD flags) = 0;

protected:
    ~IGraphConfig() = default;
};

// The video window and picture methods, as X(name, parameters, arguments),
// so that the graph forwards each to its renderer.
#define DSHOW_VIDEO_WINDOW_METHODS(X)                                                                   \
    X(put_Caption, (BSTR caption), (caption))                                                           \
    X(get_Caption, (BSTR * caption), (caption))                                                         \
    X(put_WindowStyle, (LONG style), (style))                                                           \
    X(get_WindowStyle, (LONG * style), (style))                                                         \
    X(put_WindowStyleEx, (LONG style), (style))                                                         \
    X(get_WindowStyleEx, (LONG * style), (style))                                                       \
    X(put_AutoShow, (LONG show), (show))                                                                \
    X(get_AutoShow, (LONG * show), (show))                                                              \
    X(put_WindowState, (LONG state), (state))                                                           \
    X(get_WindowState, (LONG * state), (state))                                                         \
    X(put_BackgroundPalette, (LONG palette), (palette))                                                 \
    X(get_BackgroundPalette, (LONG * palette), (palette))                                               \
    X(put_Visible, (LONG visible), (visible))                                                           \
    X(get_Visible, (LONG * visible), (visible))                                                         \
    X(put_Left, (LONG left), (left))                                                                    \
    X(get_Left, (LONG * left), (left))                                                                  \
    X(put_Width, (LONG width), (width))                                                                 \
    X(get_Width, (LONG * width), (width))                                                               \
    X(put_Top, (LONG top), (top))                                                                       \
    X(get_Top, (LONG * top), (top))                                                                     \
    X(put_Height, (LONG height), (height))                                                              \
    X(get_Height, (LONG * height), (height))                                                            \
    X(put_Owner, (OAHWND owner), (owner))                                                               \
    X(get_Owner, (OAHWND * owner), (owner))                                                             \
    X(put_MessageDrain, (OAHWND drain), (drain))                                                        \
    X(get_MessageDrain, (OAHWND * drain), (drain))                                                      \
    X(get_BorderColor, (LONG * color), (color))                                                         \
    X(put_BorderColor, (LONG color), (color))                                                           \
    X(get_FullScreenMode, (LONG * mode), (mode))                                                        \
    X(put_FullScreenMode, (LONG mode), (mode))                                                          \
    X(SetWindowForeground, (LONG focus), (focus))                                                       \
    X(NotifyOwnerMessage, (OAHWND window, LONG message, LONG_PTR wParam, LONG_PTR lParam),              \
      (window, message, wParam, lParam))                                                                \
    X(SetWindowPosition, (LONG left, LONG top, LONG width, LONG height), (left, top, width, height))    \
    X(GetWindowPosition, (LONG * left, LONG * top, LONG * width, LONG * height), (left, top, width, height)) \
    X(GetMinIdealImageSize, (LONG * width, LONG * height), (width, height))                             \
    X(GetMaxIdealImageSize, (LONG * width, LONG * height), (width, height))                             \
    X(GetRestorePosition, (LONG * left, LONG * top, LONG * width, LONG * height), (left, top, width, height)) \
    X(HideCursor, (LONG hide), (hide))                                                                  \
    X(IsCursorHidden, (LONG * hidden), (hidden))

// Uses the same X(name, parameters, arguments) form as the window list. Parentheses around the
// last two items keep their commas inside one macro argument, and methods without parameters pass
// an empty pair for each. The order of entries becomes the vtable order, so a new line may not be
// put between existing ones.
#define DSHOW_BASIC_VIDEO_METHODS(X)                                                                    \
    X(get_AvgTimePerFrame, (REFTIME * time), (time))                                                    \
    X(get_BitRate, (LONG * rate), (rate))                                                               \
    X(get_BitErrorRate, (LONG * rate), (rate))                                                          \
    X(get_VideoWidth, (LONG * width), (width))                                                          \
    X(get_VideoHeight, (LONG * height), (height))                                                       \
    X(put_SourceLeft, (LONG value), (value))                                                            \
    X(get_SourceLeft, (LONG * value), (value))                                                          \
    X(put_SourceWidth, (LONG value), (value))                                                           \
    X(get_SourceWidth, (LONG * value), (value))                                                         \
    X(put_SourceTop, (LONG value), (value))                                                             \
    X(get_SourceTop, (LONG * value), (value))                                                           \
    X(put_SourceHeight, (LONG value), (value))                                                          \
    X(get_SourceHeight, (LONG * value), (value))                                                        \
    X(put_DestinationLeft, (LONG value), (value))                                                       \
    X(get_DestinationLeft, (LONG * value), (value))                                                     \
    X(put_DestinationWidth, (LONG value), (value))                                                      \
    X(get_DestinationWidth, (LONG * value), (value))                                                    \
    X(put_DestinationTop, (LONG value), (value))                                                        \
    X(get_DestinationTop, (LONG * value), (value))                                                      \
    X(put_DestinationHeight, (LONG value), (value))                                                     \
    X(get_DestinationHeight, (LONG * value), (value))                                                   \
    X(SetSourcePosition, (LONG left, LONG top, LONG width, LONG height), (left, top, width, height))    \
    X(GetSourcePosition, (LONG * left, LONG * top, LONG * width, LONG * height), (left, top, width, height)) \
    X(SetDefaultSourcePosition, (), ())                                                                 \
    X(SetDestinationPosition, (LONG left, LONG top, LONG width, LONG height), (left, top, width, height)) \
    X(GetDestinationPosition, (LONG * left, LONG * top, LONG * width, LONG * height), (left, top, width, height)) \
    X(SetDefaultDestinationPosition, (), ())                                                            \
    X(GetVideoSize, (LONG * width, LONG * height), (width, height))                                     \
    X(GetVideoPaletteEntries, (LONG start, LONG count, LONG * retrieved, LONG * palette),               \
      (start, count, retrieved, palette))                                                               \
    X(GetCurrentImage, (LONG * size, LONG * image), (size, image))                                      \
    X(IsUsingDefaultSource, (), ())                                                                     \
    X(IsUsingDefaultDestination, (), ())

// Ignores the argument list, which only forwarding needs. X(put_Left, (LONG left), (left)) becomes
// virtual HRESULT STDMETHODCALLTYPE put_Left (LONG left) = 0; with the parentheses supplied by the
// list.
#define DSHOW_DECLARE_PURE_METHOD(name, parameters, arguments) \
    virtual HRESULT STDMETHODCALLTYPE name parameters = 0;

struct IVideoWindow : IDispatch {
    // The list supplies the final semicolons, so none follows the macro. Entries stay in list
    // order even where it looks uneven: get_BorderColor precedes put_BorderColor, while the pairs
    // before it start with put.
    DSHOW_VIDEO_WINDOW_METHODS(DSHOW_DECLARE_PURE_METHOD)

protected:
    ~IVideoWindow() = default;
};

struct IBasicVideo : IDispatch {
    // The macro is undefined after this use, so it does not leak into files that include the
    // header; the two method lists stay defined for the implementation to expand.
    DSHOW_BASIC_VIDEO_METHODS(DSHOW_DECLARE_PURE_METHOD)

protected:
    ~IBasicVideo() = default;
};

#undef DSHOW_DECLARE_PURE_METHOD

// Binds each IID to its type, so that templates can find it with Com::IidOf, as ForwardToRenderer
// does. The IID_ constants below are derived from these bindings, so each identifier is written
// once and the two forms cannot differ; the bindings have to come first.
COM_DECLARE_IID(IAMFilterMiscFlags, "{2DD74950-A890-11D1-ABE8-00A0C905F375}")
COM_DECLARE_IID(IGraphBuilder, "{56A868A9-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IFilterGraph2, "{36B73882-C2C8-11CF-8B46-00805F6CEF60}")
COM_DECLARE_IID(IMediaControl, "{56A868B1-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IMediaEvent, "{56A868B6-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IMediaEventEx, "{56A868C0-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IGraphConfigCallback, "{ADE0FD60-D19D-11D2-ABF6-00A0C905F375}")
COM_DECLARE_IID(IGraphConfig, "{03A1EB8E-32BF-4245-8502-114D08A9CB88}")
COM_DECLARE_IID(IVideoWindow, "{56A868B4-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IBasicVideo, "{56A868B5-0AD4-11CE-B03A-0020AF0BA770}")

#define DSHOW_GRAPH_IID(name) inline constexpr IID IID_##name = Com::IidOf<name>();
DSHOW_GRAPH_IID(IAMFilterMiscFlags)
DSHOW_GRAPH_IID(IGraphBuilder)
DSHOW_GRAPH_IID(IFilterGraph2)
DSHOW_GRAPH_IID(IMediaControl)
DSHOW_GRAPH_IID(IMediaEvent)
DSHOW_GRAPH_IID(IMediaEventEx)
DSHOW_GRAPH_IID(IGraphConfigCallback)
DSHOW_GRAPH_IID(IGraphConfig)
DSHOW_GRAPH_IID(IVideoWindow)
DSHOW_GRAPH_IID(IBasicVideo)
#undef DSHOW_GRAPH_IID
