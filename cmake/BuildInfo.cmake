# Writes the build description into OUT (only when it changed), at build time.
# Inputs: OUT, SRC (source dir), STAMP_TIME, COMPILER, TARGET, LINKAGE (static or
# dynamic: how the program is linked).
if(NOT LINKAGE MATCHES "^(static|dynamic)$")
  message(FATAL_ERROR "BuildInfo.cmake: LINKAGE is '${LINKAGE}', not static or dynamic")
endif()
execute_process(COMMAND git -C "${SRC}" rev-parse HEAD
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT rev MATCHES "^[0-9a-f]+$")
  set(rev "0000000000000000000000000000000000000000")
endif()
set(text "# Built ${STAMP_TIME} with ${COMPILER} ${TARGET} (${LINKAGE}) at ${rev}")
set(content "// Generated at build time.\n#include \"agents/bw-dump/build_info.hpp\"\n\nnamespace bwdump {\nconst char* const kBuildDescription = \"${text}\";\n}  // namespace bwdump\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
