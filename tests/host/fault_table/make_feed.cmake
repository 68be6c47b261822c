# cmake -DTOOL=... -DKEY=... -DBUILD=... -DOUT=... -P make_feed.cmake: the fault table's feed.
# Without the Linux tool (a Windows build made before the native one) no feed is made, and
# the feed job's table says so when it runs, instead of the whole build failing.
if(NOT EXISTS "${TOOL}")
  file(REMOVE "${OUT}")
  message(STATUS "no feed for the real fault table: ${TOOL} is not built yet")
  return()
endif()
execute_process(COMMAND "${TOOL}" release --key "${KEY}" --build "${BUILD}"
                        --url http://127.0.0.1/app.exe --version 2.0 --show "Sample App 2.0"
                        --out "${OUT}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the release tool could not make ${OUT}")
endif()
