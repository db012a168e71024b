# The toolbar's button pictures (own artwork, 24 x 24), the tray icon and the countdown
# panel's background (328 x 144). Every module that
# shows the toolbar embeds them: vorlane_embed_frame_resources(<target>); the
# upload media picture 2159 comes with vorlane_embed_upload_list_resources.
set(VORLANE_FRAME_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vorlane_embed_frame_resources target)
  set(dir ${VORLANE_FRAME_RESOURCE_DIR})
  vorlane_embed_resources(${target}
    PNG 2145 ${dir}/toolbar_audio.png
    PNG 2147 ${dir}/toolbar_camera.png
    PNG 2148 ${dir}/toolbar_upload_list.png
    PNG 2149 ${dir}/toolbar_settings.png
    PNG 2150 ${dir}/toolbar_help.png
    PNG 2151 ${dir}/toolbar_signed_in.png
    PNG 2152 ${dir}/toolbar_signed_out.png
    PNG 2153 ${dir}/toolbar_update.png
    PNG 2154 ${dir}/toolbar_portable_online.png
    PNG 2155 ${dir}/toolbar_portable_offline.png
    PNG 2156 ${dir}/toolbar_reconnecting.png
    PNG 2157 ${dir}/toolbar_online.png
    PNG 2158 ${dir}/toolbar_offline.png
    PNG 20104 ${dir}/start_recording_panel.png
    GROUP_ICON 202 ${dir}/tray_recording.pngs)
endfunction()
