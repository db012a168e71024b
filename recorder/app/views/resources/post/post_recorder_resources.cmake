# The post-recording page's pictures (own artwork): the playback and trim
# buttons in their four looks and the round buttons' icons. Every module that
# shows the page embeds them: vorlane_embed_post_recorder_resources(<target>).
function(vorlane_embed_post_recorder_resources target)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  vorlane_embed_resources(${target}
    PNG 162 ${dir}/post_save_icon.png
    PNG 184 ${dir}/post_play_pressed.png
    PNG 185 ${dir}/post_pause_normal.png
    PNG 186 ${dir}/post_pause_disabled.png
    PNG 187 ${dir}/post_pause_hover.png
    PNG 188 ${dir}/post_pause_pressed.png
    PNG 229 ${dir}/post_play_normal.png
    PNG 230 ${dir}/post_play_disabled.png
    PNG 231 ${dir}/post_play_hover.png
    PNG 284 ${dir}/post_back_normal.png
    PNG 285 ${dir}/post_back_hover.png
    PNG 286 ${dir}/post_back_pressed.png
    PNG 287 ${dir}/post_back_disabled.png
    PNG 288 ${dir}/post_forward_normal.png
    PNG 289 ${dir}/post_forward_hover.png
    PNG 290 ${dir}/post_forward_pressed.png
    PNG 291 ${dir}/post_forward_disabled.png
    PNG 292 ${dir}/post_trim_start_normal.png
    PNG 293 ${dir}/post_trim_start_hover.png
    PNG 294 ${dir}/post_trim_start_pressed.png
    PNG 295 ${dir}/post_trim_reset_normal.png
    PNG 296 ${dir}/post_trim_reset_hover.png
    PNG 297 ${dir}/post_trim_reset_pressed.png
    PNG 298 ${dir}/post_trim_end_normal.png
    PNG 299 ${dir}/post_trim_end_hover.png
    PNG 300 ${dir}/post_trim_end_pressed.png
    PNG 309 ${dir}/post_discard_icon.png
    PNG 310 ${dir}/post_trimming_icon.png
    PNG 317 ${dir}/post_trimming_icon_disabled.png
    PNG 319 ${dir}/post_submit_icon.png)
endfunction()
