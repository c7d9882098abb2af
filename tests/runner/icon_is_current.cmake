# Fails when the committed icon file differs from what TOOL makes of SOURCE now.
execute_process(COMMAND ${TOOL} ${SOURCE} ${MADE} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed (${made})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${MADE} ${COMMITTED} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not what the tool makes of ${SOURCE}: run\n"
    "  ${TOOL} ${SOURCE} ${COMMITTED}")
endif()
