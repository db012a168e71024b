# The system-sound indicator's pictures (own artwork). Every module that shows
# the audio device dialog embeds them: vorlane_embed_audio_resources(<target>).
set(VORLANE_AUDIO_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vorlane_embed_audio_resources target)
  set(dir ${VORLANE_AUDIO_RESOURCE_DIR})
  vorlane_embed_resources(${target}
    PNG 671 ${dir}/system_audio_0.png
    PNG 672 ${dir}/system_audio_1.png
    PNG 673 ${dir}/system_audio_2.png
    PNG 674 ${dir}/system_audio_3.png
    PNG 675 ${dir}/system_audio_4.png
    PNG 676 ${dir}/system_audio_5.png)
endfunction()
