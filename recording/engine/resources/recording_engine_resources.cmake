# The engine's pictures (own artwork): the camera badge of a recording's
# thumbnail, PNG resource 1. Every module that runs the engine embeds it:
# vorlane_embed_recording_engine_resources(<target>).
set(VORLANE_RECORDING_ENGINE_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vorlane_embed_recording_engine_resources target)
  vorlane_embed_resources(${target} PNG 1 ${VORLANE_RECORDING_ENGINE_RESOURCE_DIR}/camera_badge.png)
endfunction()
