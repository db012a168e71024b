/*
 * Declares the COM interfaces through which a client builds an editing timeline and inspects media
 * files. IAMTimeline creates empty nodes and holds the groups; compositions hold tracks or further
 * compositions, and tracks hold sources. Every node is handed around as IAMTimelineObj, and its
 * group, composition, track or source side is a separate interface reached through QueryInterface.
 * A property setter is attached to a node and supplies values by time, while IMediaDet stands
 * apart from the timeline.
 */
#pragma once
// Editing services: the timeline of groups, compositions, tracks and
// sources, the property setter that drives a source's properties over time,
// and the media detector that tells what a file holds.

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/mmtypes/guid_define.h"
#include "platform/mmtypes/media_type.h"
#include "platform/mmtypes/system_classes.h"
#include "platform/mmtypes/times.h"

// The kind of a node, given to CreateEmptyNode and returned by GetTimelineType. Each value is a
// single bit and 32 and 64 are not used, so the numbers must stay explicit.
enum TIMELINE_MAJOR_TYPE {
    TIMELINE_MAJOR_TYPE_COMPOSITE = 1,
    TIMELINE_MAJOR_TYPE_TRACK = 2,
    TIMELINE_MAJOR_TYPE_SOURCE = 4,
    TIMELINE_MAJOR_TYPE_TRANSITION = 8,
    TIMELINE_MAJOR_TYPE_EFFECT = 16,
    TIMELINE_MAJOR_TYPE_GROUP = 128,
};

// How a source's picture fills the group's frame. The filter base's
// interfaces define the same values as macros when included first.
#ifndef RESIZEF_STRETCH
enum {
    // The guard can see macros only. If another header declared the same names as an enum, both
    // sets would be compiled and would clash.
    RESIZEF_STRETCH = 0,
    RESIZEF_CROP = 1,
    RESIZEF_PRESERVEASPECTRATIO = 2,
    RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX = 3,
};
#endif

// Interpolation between a parameter's values: only jumps.
#define DEXTERF_JUMP 0
// A possible dwInterp. As SetProps is described, a value holds until the next one's time, without
// blending.
#define DEXTERF_INTERPOLATE 1

// Describes one property for AddProp. The name is a plain BSTR that the structure does not free,
// so whoever allocated it still has to.
struct DEXTER_PARAM {
    BSTR Name;
    DISPID dispID;
    // The number of entries in the DEXTER_VALUE array passed along with this structure; nothing
    // else tells the setter where the array ends.
    LONG nValues;
};

// One value and the time from which it holds. Times count units of 100 nanoseconds: with values at
// 0 and 20000000, a query at 15000000 gets the first, and one at exactly 20000000 the second.
struct DEXTER_VALUE {
    // A raw VARIANT, not cleared by the structure; a string or interface inside it has to be
    // released by its owner.
    VARIANT v;
    REFERENCE_TIME rt;
    DWORD dwInterp;
};

// Declared ahead because IAMTimeline names node pointers before the node interface is defined.
struct IAMTimelineObj;
struct IPropertySetter;

struct IPropertySetter : IUnknown {
    // Adds a parameter and its nValues values; the same name again replaces them.
    virtual HRESULT STDMETHODCALLTYPE AddProp(DEXTER_PARAM param, DEXTER_VALUE* values) = 0;
    // Puts on target each parameter's last value at or before now.
    virtual HRESULT STDMETHODCALLTYPE SetProps(IUnknown* target, REFERENCE_TIME now) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearProps() = 0;
    // A new setter with the values of [start, stop), times counted from start.
    virtual HRESULT STDMETHODCALLTYPE CloneProps(IPropertySetter** setter, REFERENCE_TIME start,
                                                 REFERENCE_TIME stop) = 0;

protected:
    // Protected and not virtual, here and in the interfaces below: deleting through an interface
    // pointer does not compile, so lifetime goes through Release, and no destructor entry enters
    // the method table. The order of the methods is the binary layout, so they must not be
    // reordered.
    ~IPropertySetter() = default;
};
// Ties the identifier to the type, which lets Com::IidOf produce the constant at the end of this
// header.
COM_DECLARE_IID(IPropertySetter, "{AE9472BD-B0C3-11D2-8D24-00A0C9441E20}")

struct IAMTimeline : IUnknown {
    // The new node comes back with a reference that the caller releases. It belongs to no group or
    // track until it is added to one.
    virtual HRESULT STDMETHODCALLTYPE CreateEmptyNode(IAMTimelineObj** node, TIMELINE_MAJOR_TYPE type) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddGroup(IAMTimelineObj* group) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGroupCount(long* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGroup(IAMTimelineObj** group, long index) = 0;
    // The largest stop of any source.
    virtual HRESULT STDMETHODCALLTYPE GetDuration(REFERENCE_TIME* duration) = 0;
    // The same length as GetDuration in seconds: 15000000 units are 1.5.
    virtual HRESULT STDMETHODCALLTYPE GetDuration2(double* seconds) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemGroupFromList(IAMTimelineObj* group) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearAllGroups() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultFPS(double fps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultFPS(double* fps) = 0;

protected:
    ~IAMTimeline() = default;
};
COM_DECLARE_IID(IAMTimeline, "{78530B74-61F9-11D2-8CAD-00A024580902}")

struct IAMTimelineObj : IUnknown {
    // Times on the timeline, as opposed to the times inside the media file that IAMTimelineSrc
    // handles.
    virtual HRESULT STDMETHODCALLTYPE GetStartStop(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStartStop(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubObjectGUID(GUID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSubObjectGUID(GUID clsid) = 0;
    // As with other COM getters, the setter is returned with a reference for the caller to
    // release.
    virtual HRESULT STDMETHODCALLTYPE GetPropertySetter(IPropertySetter** setter) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPropertySetter(IPropertySetter* setter) = 0;
    // Snaps either time (null ones are skipped) to the group's frame grid.
    virtual HRESULT STDMETHODCALLTYPE FixTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimelineType(TIMELINE_MAJOR_TYPE* type) = 0;
    // The exception to that rule: the pointer carries no reference of its own, so the caller must
    // not release it and must not keep it beyond the timeline's life.
    virtual HRESULT STDMETHODCALLTYPE GetTimelineNoRef(IAMTimeline** timeline) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGroupIBelongTo(IAMTimelineObj** group) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAll() = 0;

protected:
    ~IAMTimelineObj() = default;
};
COM_DECLARE_IID(IAMTimelineObj, "{78530B77-61F9-11D2-8CAD-00A024580902}")

struct IAMTimelineGroup : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) = 0;
    // Fills the caller's structure with a copy the caller frees (FreeMediaType).
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE* type) = 0;
    // Sets the spacing of the frame grid that FixTimes snaps to: at 25 frames a second one frame
    // lasts 400000 units.
    virtual HRESULT STDMETHODCALLTYPE SetOutputFPS(double fps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputFPS(double* fps) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGroupName(BSTR name) = 0;
    // The string returned is the caller's to free with SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE GetGroupName(BSTR* name) = 0;

protected:
    ~IAMTimelineGroup() = default;
};
COM_DECLARE_IID(IAMTimelineGroup, "{9EED4F00-B8A6-11D2-8023-00C0DF10D434}")

struct IAMTimelineComp : IUnknown {
    // Inserts a track or composition at priority (0 the bottom layer; -1 on top).
    virtual HRESULT STDMETHODCALLTYPE VTrackInsBefore(IAMTimelineObj* node, long priority) = 0;
    virtual HRESULT STDMETHODCALLTYPE VTrackGetCount(long* count) = 0;
    // A priority is a position and not a lasting key. With layers 0 and 1, an insertion at 0 moves
    // them to 1 and 2, so a number remembered from before then names another layer.
    virtual HRESULT STDMETHODCALLTYPE GetVTrack(IAMTimelineObj** node, long priority) = 0;
    virtual HRESULT STDMETHODCALLTYPE VTrackSwapPriorities(long first, long second) = 0;

protected:
    ~IAMTimelineComp() = default;
};
COM_DECLARE_IID(IAMTimelineComp, "{EAE58536-622E-11D2-8CAD-00A024580902}")

struct IAMTimelineTrack : IUnknown {
    // Takes the node interface, so a caller holding an IAMTimelineSrc has to query it for
    // IAMTimelineObj first.
    virtual HRESULT STDMETHODCALLTYPE SrcAdd(IAMTimelineObj* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSourcesCount(long* count) = 0;
    // The answer arrives in blank; the HRESULT only tells whether the call worked.
    virtual HRESULT STDMETHODCALLTYPE AreYouBlank(long* blank) = 0;

protected:
    ~IAMTimelineTrack() = default;
};
COM_DECLARE_IID(IAMTimelineTrack, "{EAE58538-622E-11D2-8CAD-00A024580902}")

struct IAMTimelineVirtualTrack : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE TrackGetPriority(long* priority) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTrackDirty() = 0;

protected:
    ~IAMTimelineVirtualTrack() = default;
};
COM_DECLARE_IID(IAMTimelineVirtualTrack, "{A8ED5F80-C2C7-11D2-8D39-00A0C9441E20}")

struct IAMTimelineSrc : IUnknown {
    // The part of the media file to be used. A source may sit at 0 to 2 seconds on the timeline
    // and play seconds 5 to 7 of its file.
    virtual HRESULT STDMETHODCALLTYPE GetMediaTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaTimes(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaName(BSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaLength(REFERENCE_TIME* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaLength(REFERENCE_TIME length) = 0;
    // The mode is one of the RESIZEF values above.
    virtual HRESULT STDMETHODCALLTYPE GetStretchMode(int* mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStretchMode(int mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamNumber(long* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamNumber(long stream) = 0;

protected:
    ~IAMTimelineSrc() = default;
};
COM_DECLARE_IID(IAMTimelineSrc, "{78530B79-61F9-11D2-8CAD-00A024580902}")

struct IMediaDet : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Filter(IUnknown** filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Filter(IUnknown* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_OutputStreams(long* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentStream(long* stream) = 0;
    // Selects the stream that the type, length, media type and frame rate getters describe, so it
    // is called before them when a file holds several.
    virtual HRESULT STDMETHODCALLTYPE put_CurrentStream(long stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StreamType(GUID* type) = 0;
    // The same type as get_StreamType, as text in a string the caller frees.
    virtual HRESULT STDMETHODCALLTYPE get_StreamTypeB(BSTR* type) = 0;
    // Seconds.
    virtual HRESULT STDMETHODCALLTYPE get_StreamLength(double* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Filename(BSTR* name) = 0;
    // Names the file to examine; this or put_Filter comes before any question about streams.
    virtual HRESULT STDMETHODCALLTYPE put_Filename(BSTR name) = 0;
    // Unlike the timeline's times, time is given here in seconds, as it is in the other bitmap
    // calls.
    virtual HRESULT STDMETHODCALLTYPE GetBitmapBits(double time, long* size, char* buffer, long width,
                                                    long height) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteBitmapBits(double time, long width, long height, BSTR file) = 0;
    // Fills the caller's structure with a copy the caller frees (FreeMediaType).
    virtual HRESULT STDMETHODCALLTYPE get_StreamMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSampleGrabber(IUnknown** grabber) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FrameRate(double* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnterBitmapGrabMode(double time) = 0;

protected:
    ~IMediaDet() = default;
};
COM_DECLARE_IID(IMediaDet, "{65BD0710-24D2-4FF7-9324-ED2E5D3ABAFA}")

inline constexpr IID IID_IPropertySetter = Com::IidOf<IPropertySetter>();
// These constants are derived from the declarations above, so each identifier is written down only
// once. Being inline, they can be defined in a header that many sources include.
inline constexpr IID IID_IAMTimeline = Com::IidOf<IAMTimeline>();
inline constexpr IID IID_IAMTimelineObj = Com::IidOf<IAMTimelineObj>();
inline constexpr IID IID_IAMTimelineGroup = Com::IidOf<IAMTimelineGroup>();
inline constexpr IID IID_IAMTimelineComp = Com::IidOf<IAMTimelineComp>();
inline constexpr IID IID_IAMTimelineTrack = Com::IidOf<IAMTimelineTrack>();
inline constexpr IID IID_IAMTimelineVirtualTrack = Com::IidOf<IAMTimelineVirtualTrack>();
inline constexpr IID IID_IAMTimelineSrc = Com::IidOf<IAMTimelineSrc>();
inline constexpr IID IID_IMediaDet = Com::IidOf<IMediaDet>();

// CLSID_AMTimeline, CLSID_PropertySetter and CLSID_MediaDet are in the system class list.
