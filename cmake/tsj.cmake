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

# The Windows product's size: its code is made for size alone (-Oz, which takes the shorter of
# two instruction forms even where it is the slower), uses no exceptions and no RTTI, and
# unreferenced functions are dropped at link time. No specialised copies of functions (-fno-ipa-sra): GCC
# would otherwise give each object its own copy of the string library's appends, with their
# messages, instead of calling the one in the library. No data sections: with them MinGW
# puts zero-initialised objects into .data rather than .bss, where they take file space; no
# compiler ident text in each object. The stack is kept at the 4-byte alignment that 32-bit
# Windows guarantees anyway (the target has no SSE), which spares each function its padding;
# and a function called once is not inlined into its caller, where GCC's -Os copy came out
# larger. Static data keeps the alignment the ABI asks for, not the 32 bytes that GCC gives
# every array of that size for vector loads this target never makes (each wide text of a
# window was padded to 32 bytes); and a value live across a call is kept where the call
# leaves it alone, not in a register saved and restored around each call.
# Arguments are pushed rather than stored into a frame area set aside for them, which is
# what stack probes need (GCC sets that area aside wherever they are on): about a sixth of
# the code. So the code goes without probes, and every frame must stay far below the 4000
# bytes from which GCC's MinGW target would probe it: a larger one, a variable-length array
# or an alloca fails to build, whatever TSJ_WERROR says: a large buffer goes on the heap.
# Below that size no frame ever needed one: it cannot reach past the guard page below the
# stack.
# Test programs keep exceptions and RTTI (GoogleTest needs them) and link these libraries all
# the same.
function(tsj_small_windows_code target)
  if(WIN32)
    target_compile_options(${target} PRIVATE -Oz -fno-exceptions -fno-rtti -fno-threadsafe-statics -ffunction-sections -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-ipa-sra -fno-ident -mpreferred-stack-boundary=2 -fno-inline-functions-called-once -malign-data=abi -fno-caller-saves
                           -mno-stack-arg-probe -mno-accumulate-outgoing-args
                           -Werror=frame-larger-than=3072 -Werror=vla -Werror=alloca)
  endif()
endfunction()

# A CMake text as the body of a C string literal.
function(tsj_c_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Refuses publisher names (in the variables <prefix>_STAGING_FOLDER, ...) that the updater
# could not use as they stand: the two names become file names in the user's folders, and
# the agent text goes into every request's head.
function(tsj_check_publisher_names prefix)
  # ASCII letters, digits and . _ - only, as Windows' ANSI calls and Linux read them alike in
  # every code page; no leading or trailing dot, no device name; the kept old build's ending
  # none of the endings the updater gives its other files beside the target.
  set(plain "^[A-Za-z0-9_-]([A-Za-z0-9._-]*[A-Za-z0-9_-])?$")
  set(device "^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$")
  foreach(name STAGING_FOLDER OLD_BUILD_SUFFIX)
    set(value "${${prefix}_${name}}")
    string(TOLOWER "${value}" lower)
    string(LENGTH "${value}" length)
    if(NOT value MATCHES "${plain}" OR length GREATER 64 OR lower MATCHES "${device}" OR
       (name STREQUAL "OLD_BUILD_SUFFIX" AND lower MATCHES "^(exe|tolvan_new|tolvan_probe2?)$"))
      message(FATAL_ERROR "TSJ_${name} must be 1 to 64 ASCII letters, digits, '.', '_' or '-', "
                          "neither starting nor ending with '.', and no device name or ending "
                          "of the updater's own files, not '${value}'")
    endif()
  endforeach()
  # Printable ASCII alone: a line end would start a header of its own in the request.
  string(LENGTH "${${prefix}_AGENT}" length)
  if(NOT "${${prefix}_AGENT}" MATCHES "^[ -~]*$" OR length GREATER 200)
    message(FATAL_ERROR "TSJ_AGENT must be at most 200 printable ASCII characters, not '${${prefix}_AGENT}'")
  endif()
endfunction()

# The settings of one updater program's shown texts, close request and publisher names, as
# the header tsj_settings.h in dir. Arguments left out take the cache values (TSJ_LANGUAGE, ...).
function(tsj_settings_header dir)
  set(names LANGUAGE BOX_TITLE CONTACT_LINE SUPPORT_PAGE CONTACT_NUMBER CLOSE_WAIT_S LATER_WAIT_S
            NOW_BUTTON LATER_BUTTON SKIP_BUTTON STAGING_FOLDER OLD_BUILD_SUFFIX AGENT)
  cmake_parse_arguments(S "" "${names}" "" ${ARGN})
  foreach(name ${names})
    if(NOT DEFINED S_${name})
      set(S_${name} "${TSJ_${name}}")
    endif()
  endforeach()
  if(NOT S_LANGUAGE MATCHES "^(zh|en|auto)$")
    message(FATAL_ERROR "TSJ_LANGUAGE must be zh, en or auto, not '${S_LANGUAGE}'")
  endif()
  # At least a second: a program asked to close and ended at once could be cut in the middle
  # of saving, which is worse than not being asked.
  if(NOT S_CLOSE_WAIT_S MATCHES "^[0-9]+$" OR S_CLOSE_WAIT_S LESS 1 OR S_CLOSE_WAIT_S GREATER 3600)
    message(FATAL_ERROR "TSJ_CLOSE_WAIT_S must be a number of seconds from 1 to 3600, not '${S_CLOSE_WAIT_S}'")
  endif()
  # At most a week: a build left staged for longer is better fetched anew at the next run.
  if(NOT S_LATER_WAIT_S MATCHES "^[0-9]+$" OR S_LATER_WAIT_S LESS 1 OR S_LATER_WAIT_S GREATER 604800)
    message(FATAL_ERROR "TSJ_LATER_WAIT_S must be a number of seconds from 1 to 604800, not '${S_LATER_WAIT_S}'")
  endif()
  tsj_check_publisher_names(S)
  string(TOUPPER "${S_LANGUAGE}" language)
  set(lines "// Made by CMake from the build's settings.\n#pragma once\n#define TSJ_LANGUAGE_${language} 1\n")
  tsj_c_string(number "${S_CONTACT_NUMBER}")
  string(APPEND lines "#define TSJ_CONTACT_NUMBER_SETTING ${number}\n")
  # An empty text setting leaves the language's own text.
  foreach(name BOX_TITLE CONTACT_LINE SUPPORT_PAGE NOW_BUTTON LATER_BUTTON SKIP_BUTTON)
    if(S_${name} STREQUAL "")
      string(APPEND lines "#define TSJ_${name}_SETTING nullptr\n")
    else()
      tsj_c_string(literal "${S_${name}}")
      string(APPEND lines "#define TSJ_${name}_SETTING ${literal}\n")
    endif()
  endforeach()
  string(APPEND lines "#define TSJ_CLOSE_WAIT_S_SETTING ${S_CLOSE_WAIT_S}ul\n")
  string(APPEND lines "#define TSJ_LATER_WAIT_S_SETTING ${S_LATER_WAIT_S}ul\n")
  foreach(name STAGING_FOLDER OLD_BUILD_SUFFIX AGENT)
    tsj_c_string(literal "${S_${name}}")
    string(APPEND lines "#define TSJ_${name}_SETTING ${literal}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/tsj_settings.h CONTENT "${lines}" @ONLY)
endfunction()

# tsj_program_settings(<target> [LANGUAGE ...] [BOX_TITLE ...] ...): target's own shown
# texts, close wait and publisher names, with these settings (the rest from the cache). Its objects come
# before tsj_job's and tsj_host's on the link line, so their copies, made with the cache
# values, are never taken: the symbols are the same.
function(tsj_program_settings target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_settings)
  tsj_settings_header(${dir} ${ARGN})
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/job/messages.cpp
                                   ${CMAKE_SOURCE_DIR}/host/publisher_names.cpp)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
