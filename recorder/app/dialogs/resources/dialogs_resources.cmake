# The selectors' and the desktop image's pictures (own artwork). Every module
# that shows them embeds them: vorlane_embed_dialogs_resources(<target>).
function(vorlane_embed_dialogs_resources target)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  vorlane_embed_resources(${target}
    PNG 666 ${dir}/placeholder.png
    PNG 670 ${dir}/no_camera.png)
endfunction()

# The About box's picture (own artwork): vorlane_embed_about_resources(<target>).
function(vorlane_embed_about_resources target)
  vorlane_embed_resources(${target} PNG 325 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/about.png)
endfunction()

# The lost-audio icon and the first-time connection picture (own artwork):
# vorlane_embed_frame_dialogs_resources(<target>).
function(vorlane_embed_frame_dialogs_resources target)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  vorlane_embed_resources(${target}
    GROUP_ICON 685 ${dir}/lost_audio.png
    PNG 689 ${dir}/first_time_logo.png)
endfunction()
