# The pictures of the sign-in, results and wait dialogs. Every module that
# shows these dialogs embeds them: vorlane_embed_sign_in_resources(<target>).
set(VORLANE_SIGN_IN_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vorlane_embed_sign_in_resources target)
  set(dir ${VORLANE_SIGN_IN_RESOURCE_DIR})
  vorlane_embed_resources(${target}
    PNG 21002 ${dir}/wait_spinner_strip.png
    PNG 371 ${dir}/login_background.png
    PNG 302 ${dir}/results_submitted.png
    PNG 320 ${dir}/results_device.png
    PNG 403 ${dir}/results_offline.png
    PNG 404 ${dir}/results_connecting.png)
endfunction()
