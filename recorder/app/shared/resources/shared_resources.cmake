# The shared controls' pictures (own artwork). Every module that shows them
# embeds them: vorlane_embed_shared_resources(<target>).
set(VORLANE_SHARED_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vorlane_embed_shared_resources target)
  set(dir ${VORLANE_SHARED_RESOURCE_DIR})
  vorlane_embed_resources(${target}
    PNG 20044 ${dir}/volume_down.png
    PNG 20045 ${dir}/volume_up.png)
endfunction()
