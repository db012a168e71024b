#pragma once
// The chain of one source into its switch input: the source filter, and
// for video a resizer (behind the colour converter when it cannot take the
// source's pictures) unless the source gives the group's type itself.

#include "platform/des/timeline_plan.h"
#include "platform/dshow/graph/graph_interfaces.h"

#include <string>
#include <vector>

namespace Des {

struct ChainRequest {
    IGraphBuilder* graph = nullptr;
    const PlanGroup* group = nullptr;
    const PlanSource* source = nullptr;
    IPin* input = nullptr;      // the switch input
    CLSID resizer{};            // the resizer's class
    std::wstring name;          // the source filter's name; others add to it
};

// Builds the chain into request.input. On failure every filter it added is
// removed from the graph again and its HRESULT returned.
HRESULT BuildChain(const ChainRequest& request);

// The graph's filters, counted.
std::vector<CComPtr<IBaseFilter>> GraphFilters(IFilterGraph* graph);
// Removes every filter not in kept (their connections go with them).
void RemoveFiltersExcept(IFilterGraph* graph, const std::vector<CComPtr<IBaseFilter>>& kept);

} // namespace Des
