# Shared pieces of the build.

# Collects the sources of a folder, leaving out program entry files (main_*.cpp).
function(tsj_sources out dir)
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER found EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A program of the product for Windows: GUI subsystem (no console window), small.
function(tsj_windows_gui_program target)
  if(WIN32)
    target_link_options(${target} PRIVATE -mwindows)
  endif()
endfunction()
