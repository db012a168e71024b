#pragma once
// CTimelinePreview: the movie preview of a timeline view. It holds the graph
// and the DES timeline the view hands over after each build, and withholds
// both while the next text is loading.

#include "timeline/preview/movie_preview.h"

class CTimelinePreview : public CMoviePreview {
public:
    explicit CTimelinePreview(CTimelineErrorList* errors);
    ~CTimelinePreview() override;

    HRESULT GetGraph(IGraphBuilder** graph) override;
    HRESULT GetTimeline(IAMTimeline** timeline) override;

    // Keeps the graph (loading ends), seeks it to the position, reads its
    // picture size and adopts its video window; null: position 0.
    void SetGraph(IGraphBuilder* graph);
    void SetTimeline(IAMTimeline* timeline);
    // Set before the view queues a new text: graph and timeline are withheld.
    void SetLoading(BOOL loading) { m_loading = loading ? 1 : 0; }
    BOOL IsLoading() const { return m_loading; }

    BOOL CanShowPosition() override { return TRUE; }
    BOOL ReservedQuery9() override { return TRUE; }
    BOOL CanPause() override { return TRUE; }
    BOOL ReservedQuery15() override { return TRUE; }
    BOOL ReservedQuery17() override { return TRUE; }
    BOOL ReservedQuery19() override { return TRUE; }
    BOOL ReservedQuery24() override { return TRUE; }
    BOOL ReservedQuery28() override { return TRUE; }
    BOOL ReservedQuery30() override { return TRUE; }

private:
    // Guards the two references: the worker replaces them while the window's
    // thread reads them.
    CCriticalSection m_holdLock;
    IGraphBuilder* m_graph = nullptr;
    IAMTimeline* m_timeline = nullptr;
    std::atomic<int> m_loading{0};
};
