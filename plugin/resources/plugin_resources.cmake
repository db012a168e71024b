# The plug-in's pictures. A module that shows the results dialog embeds them:
# vorlane_embed_plugin_resources(<target>). The header image is a file beside
# the module: vorlane_copy_plugin_header_image(<target>).
set(VORLANE_PLUGIN_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vorlane_embed_plugin_resources target)
  set(dir ${VORLANE_PLUGIN_RESOURCE_DIR})
  vorlane_embed_resources(${target}
    PNG 8040 ${dir}/results_connecting.png
    PNG 8041 ${dir}/results_done.png
    PNG 8054 ${dir}/results_failed.png)
endfunction()

function(vorlane_copy_plugin_header_image target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VORLANE_PLUGIN_RESOURCE_DIR}/Ovanta_Logo.png
            $<TARGET_FILE_DIR:${target}>/Ovanta_Logo.png
    VERBATIM)
endfunction()
