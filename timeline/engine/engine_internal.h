#pragma once
// What the engine's own files share.

#include "timeline/effects/video_effect.h"

#include "platform/win32/collections.h"

#include <log4cxx/logger.h>

#include <vector>

namespace TimelineEngine {

inline log4cxx::LoggerPtr Logger()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Timeline");
    return logger;
}

// The effects as the effects filter takes them (not copied).
inline CArray<CVideoEffect*> EffectArray(const std::vector<CVideoEffect*>& effects)
{
    CArray<CVideoEffect*> array;
    for (CVideoEffect* effect : effects)
        array.Add(effect);
    return array;
}

} // namespace TimelineEngine
