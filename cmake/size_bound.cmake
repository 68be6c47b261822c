# cmake -DSTRIP=<strip> -DIMAGE=<program> -DBOUND=<bytes> -P size_bound.cmake
# Fails when the program, stripped, is larger than BOUND bytes, naming both figures. The
# program itself is then removed: a build that broke the bound must not count as done the
# next time round.
set(copy ${IMAGE}.stripped)
execute_process(COMMAND ${STRIP} -o ${copy} ${IMAGE} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${IMAGE} ${copy})
  message(FATAL_ERROR "cannot strip ${IMAGE}")
endif()
file(SIZE ${copy} size)
file(REMOVE ${copy})
get_filename_component(name ${IMAGE} NAME)
if(size GREATER BOUND)
  file(REMOVE ${IMAGE})
  # On a line of its own: CMake would wrap the error's text.
  message(NOTICE "${name} is ${size} bytes stripped, over the bound of ${BOUND} bytes")
  message(FATAL_ERROR "the size bound is broken")
endif()
message(STATUS "${name}: ${size} bytes stripped, within ${BOUND}")
