# The selectors' and the desktop image's pictures (own artwork). Every module
# that shows them embeds them: vorlane_embed_dialogs_resources(<target>).
set(VORLANE_DIALOGS_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vorlane_embed_dialogs_resources target)
  set(dir ${VORLANE_DIALOGS_RESOURCE_DIR})
  vorlane_embed_resources(${target}
    PNG 666 ${dir}/placeholder.png
    PNG 670 ${dir}/no_camera.png)
endfunction()
