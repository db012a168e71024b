# The pictures of the upload list, its banner and dialogs (own artwork).
# Every module that shows them embeds them: vorlane_embed_upload_list_resources(<target>).
set(VORLANE_UPLOAD_LIST_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vorlane_embed_upload_list_resources target)
  set(dir ${VORLANE_UPLOAD_LIST_RESOURCE_DIR})
  vorlane_embed_resources(${target}
    PNG 20002 ${dir}/upload_remove.png
    PNG 20003 ${dir}/upload_mov_video.png
    PNG 20007 ${dir}/upload_default_video.png
    PNG 20108 ${dir}/upload_edit.png
    PNG 20109 ${dir}/upload_upload.png
    PNG 679 ${dir}/upload_warning.png
    PNG 26288 ${dir}/upload_banner_right.png
    PNG 2159 ${dir}/batch_upload_banner.png)
endfunction()
