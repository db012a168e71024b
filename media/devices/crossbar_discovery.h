#pragma once
// An analog card listed once per crossbar input that can feed its capture
// filter, each record carrying its route.

#include "media/devices/system_device.h"

#include "platform/dshow/capture/capture.h"

namespace DunveyDsUtils {

HRESULT ListCrossbarRoutes(const CSystemDevice& device, DeviceVector& routes);
// S_OK (routes listed, maybe none), S_FALSE (no crossbar) or an error.
HRESULT DiscoverRoutes(const CCrossbar& templateCrossbar, const CSystemDevice& device, DeviceVector& routes);
HRESULT FindCrossbarForFilter(IBaseFilter* capture, IAMCrossbar** crossbar, LONG* outputIndex,
                              const CString& devicePath);
HRESULT AddSamePathCrossbar(IGraphBuilder* graph, IPin* analogVideoIn, const CString& devicePath,
                            IAMCrossbar** crossbar);
HRESULT GetRelatedAudioRoute(CCrossbar& record, IAMCrossbar* crossbar, LONG relatedOutput);
HRESULT FindCrossbarOutputIndex(IAMCrossbar* crossbar, LONG* index, IPin* connectedPin);
HRESULT GetCrossbarPin(IAMCrossbar* crossbar, LONG index, bool isInput, IPin** pin);
// Replaces each video record by its routes; true when discovery failed with
// an error for some device.
bool ExpandCrossbarDevices(DeviceVector& devices);

} // namespace DunveyDsUtils
