#pragma once
// The results dialog's progress: from the upload's result and each answer of
// the link poll to the state shown and the calls to queue next.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

namespace YarbekPlugin {

class ResultsProgress {
public:
    enum State : int {
        Connecting = 0,
        LinkFromCloud = 1,
        LinkFromServer = 2,
        NoLink = 3,
    };
    // What the dialog does after one result.
    struct Step {
        bool reportDone = false;   // SetProgress(100.0) to the editor
        bool pollAgain = false;    // the next link poll, 100 ms later
        bool clearUrls = false;    // the uploader may forget the links
        bool stateChanged = false; // show the new state
    };

    // The link is waited for until startTick + waitMs.
    explicit ResultsProgress(DWORD startTick, DWORD waitMs = 6000);

    // The upload call's result: 0 when the uploader took the job. Any other
    // result ends the wait with the failure message, without reporting done.
    Step OnUploadDone(int result);
    // One answer of the link poll. A link that is not http(s) counts as no
    // link. States 1 to 3 are final; answers after them change nothing.
    Step OnPresentationUrl(const CString& link, bool fromCloud, DWORD now);

    int GetState() const { return m_state; }
    bool HandoffFailed() const { return m_handoffFailed; }
    const CString& Link() const { return m_link; }
    // The string holding the state's rich-text message.
    UINT MessageId() const;
    // The picture resource of the state: the failure has its own.
    UINT PictureId() const;
    // The string of the main button's text; 0 in the connecting state.
    UINT MainButtonTextId() const;

private:
    bool IsFinal() const { return m_state != Connecting; }

    DWORD m_deadline;
    int m_state = Connecting;
    bool m_handoffFailed = false;
    CString m_link;
};

} // namespace YarbekPlugin
