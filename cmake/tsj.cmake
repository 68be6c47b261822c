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

# The Windows product's size: its code uses no exceptions and no RTTI, and unreferenced
# functions and data are dropped at link time. No specialised copies of functions
# (-fno-ipa-sra): GCC would otherwise give each object its own copy of the string library's
# appends, with their messages, instead of calling the one in the library. Test programs keep both (GoogleTest needs
# them) and link these libraries all the same.
function(tsj_small_windows_code target)
  if(WIN32)
    target_compile_options(${target} PRIVATE -Os -fno-exceptions -fno-rtti -fno-threadsafe-statics -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-ipa-sra)
  endif()
endfunction()
