#pragma once
// The last multimedia result of its owner.

#include "platform/mmtypes/mmresult.h"

class QVXMMError {
public:
    MMRESULT GetLastMMResult() const { return m_lastResult; }

protected:
    // Keeps the result and hands it back.
    MMRESULT Keep(MMRESULT result)
    {
        m_lastResult = result;
        return result;
    }

private:
    MMRESULT m_lastResult = MMSYSERR_NOERROR;
};
