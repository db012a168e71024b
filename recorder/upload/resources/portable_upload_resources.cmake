# The portable upload dialog's own picture (own artwork); with the upload
# list's pictures: vorlane_embed_portable_upload_resources(<target>).
set(VORLANE_PORTABLE_UPLOAD_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vorlane_embed_portable_upload_resources target)
  vorlane_embed_resources(${target}
    PNG 26287 ${VORLANE_PORTABLE_UPLOAD_RESOURCE_DIR}/portable_banner_drive.png)
endfunction()
