# The start and recording pages' pictures (own artwork, drawn by
# make_artwork.py). Every module that shows the pages embeds them:
# vorlane_embed_views_resources(<target>).
set(VORLANE_VIEWS_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vorlane_embed_views_resources target)
  set(dir ${VORLANE_VIEWS_RESOURCE_DIR})
  vorlane_embed_resources(${target}
    PNG 416 ${dir}/test_normal.png
    PNG 420 ${dir}/test_hover.png
    PNG 424 ${dir}/test_pressed.png
    PNG 428 ${dir}/record_normal.png
    PNG 432 ${dir}/record_hover.png
    PNG 436 ${dir}/record_pressed.png
    PNG 361 ${dir}/gain_disabled.png
    PNG 362 ${dir}/gain_off_normal.png
    PNG 363 ${dir}/gain_off_hover.png
    PNG 364 ${dir}/gain_off_pressed.png
    PNG 365 ${dir}/gain_on_hover.png
    PNG 366 ${dir}/gain_on_normal.png
    PNG 367 ${dir}/gain_on_pressed.png
    BITMAP IDB_MICROPHONEPRE_PICT ${dir}/microphone_start.bmp.png
    PNG 20025 ${dir}/pause_disabled.png
    PNG 20026 ${dir}/pause_hover.png
    PNG 20027 ${dir}/pause_normal.png
    PNG 20028 ${dir}/pause_pressed.png
    PNG 20029 ${dir}/resume_disabled.png
    PNG 20030 ${dir}/resume_hover.png
    PNG 20031 ${dir}/resume_normal.png
    PNG 20033 ${dir}/resume_pressed.png
    PNG 20034 ${dir}/stop_disabled.png
    PNG 20035 ${dir}/stop_hover.png
    PNG 20036 ${dir}/stop_normal.png
    PNG 20037 ${dir}/stop_pressed.png
    BITMAP IDB_MICROPHONE_PICT ${dir}/microphone.bmp.png
    BITMAP IDB_MICROPHONE_AGC_ON ${dir}/microphone_gain_on.bmp.png
    BITMAP IDB_MICROPHONE_AGC_OFF ${dir}/microphone_gain_off.bmp.png
    BITMAP 664 ${dir}/removable_drive.bmp.png
    BITMAP 665 ${dir}/drive.bmp.png)
endfunction()
