# For application projects: carry the updater inside a program, so that each build of the
# program brings its own updater along (the updater deletes itself after every run).
#
#   include(<tolvan_sj>/cmake/tsj_embed_updater.cmake)
#   tsj_embed_updater(myapp ${CMAKE_CURRENT_SOURCE_DIR}/updater/tolvan_sj.exe)
#
# On Windows the file becomes the RCDATA resource TOLVAN_SJ (TSJ_UPDATER_RESOURCE of
# tools/tolvan_sj_job.h), which tsj_updater_write_resource writes out. Elsewhere its bytes
# become tsj_updater_bytes and tsj_updater_size, which tsj_updater_write takes.
#
# The file is named to the resource compiler by its full path: windres looks for a bare name
# in the resource script's own folder before its -I folders, so an old tolvan_sj.exe lying
# beside a script would be carried instead of the one meant, without a word. The program is
# rebuilt whenever the file changes.

set(TSJ_EMBED_BYTES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tsj_embed_bytes.cmake)

function(tsj_embed_updater target updater)
  cmake_path(ABSOLUTE_PATH updater BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_updater)
  if(WIN32)
    # Forward slashes, which the resource compiler takes, need no escape in its strings.
    file(CONFIGURE OUTPUT ${dir}/updater.rc CONTENT "TOLVAN_SJ RCDATA \"${updater}\"\n")
    target_sources(${target} PRIVATE ${dir}/updater.rc)
    set_source_files_properties(${dir}/updater.rc PROPERTIES OBJECT_DEPENDS ${updater})
  else()
    add_custom_command(OUTPUT ${dir}/updater_bytes.c
                       COMMAND ${CMAKE_COMMAND} -DINPUT=${updater} -DOUTPUT=${dir}/updater_bytes.c
                               -P ${TSJ_EMBED_BYTES_SCRIPT}
                       DEPENDS ${updater} ${TSJ_EMBED_BYTES_SCRIPT} VERBATIM)
    target_sources(${target} PRIVATE ${dir}/updater_bytes.c)
  endif()
endfunction()
